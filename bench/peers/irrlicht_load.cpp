// Irrlicht's .X reader, timed as a user's program would meet it: a device
// with the null driver, ISceneManager::getMesh, and the mesh removed from the
// cache after each run so that every run parses the file again.
#include "timing.h"

#include <irrlicht.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.x...\n", argv[0]);
        return 2;
    }
    irr::SIrrlichtCreationParameters params;
    params.DriverType = irr::video::EDT_NULL;
    params.LoggingLevel = irr::ELL_NONE;
    irr::IrrlichtDevice* device = irr::createDeviceEx(params);
    if (!device) {
        std::fprintf(stderr, "no Irrlicht device\n");
        return 1;
    }
    irr::scene::ISceneManager* scene = device->getSceneManager();
    const bench::Repeats repeats = bench::Repeats::FromEnvironment();
    for (int i = 1; i < argc; ++i) {
        unsigned faces = 0;
        auto once = [&]() -> double {
            const auto t0 = std::chrono::steady_clock::now();
            irr::scene::IAnimatedMesh* mesh = scene->getMesh(argv[i]);
            const double us = bench::MicrosSince(t0);
            if (!mesh) return -1;
            faces = 0;
            for (irr::u32 b = 0; b < mesh->getMeshBufferCount(); ++b)
                faces += mesh->getMeshBuffer(b)->getIndexCount() / 3;
            scene->getMeshCache()->removeMesh(mesh);
            return us;
        };
        const bench::Figures f = bench::Measure(once, repeats);
        bench::Print(argv[i], f, "faces=" + std::to_string(faces));
    }
    device->drop();
    return 0;
}
