// assimp's .X reader: Importer::ReadFile with no post-processing, the scene
// freed after each run, outside the timed part.
#include "timing.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.x...\n", argv[0]);
        return 2;
    }
    Assimp::Importer importer;
    const bench::Repeats repeats = bench::Repeats::FromEnvironment();
    for (int i = 1; i < argc; ++i) {
        // Holds the face total of the last successful run, printed after the figures.
        unsigned faces = 0;
        // Only ReadFile is timed; the face count and FreeScene come after the clock is read, so
        // they stay outside the figure.
        auto once = [&]() -> double {
            const auto t0 = std::chrono::steady_clock::now();
            const aiScene* scene = importer.ReadFile(argv[i], 0);
            const double us = bench::MicrosSince(t0);
            // A null scene returns -1, which makes Measure stop so that Print reports the file as
            // an error.
            if (!scene) return -1;
            faces = 0;
            for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
            importer.FreeScene();
            return us;
        };
        const bench::Figures f = bench::Measure(once, repeats);
        bench::Print(argv[i], f, "faces=" + std::to_string(faces));
    }
    return 0;
}
