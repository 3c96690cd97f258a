// Scene files that once took far more time or memory than their size: the
// scene tests load them, xload_gen writes them for the benchmark. Each is the
// body of a text file, after its 16-byte header.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace scene_cases {

// A mesh whose vertex 0 is loaded as `copies` copies (each face gives it a
// normal of its own), weighted by `bones` SkinWeights that each name it
// `repeats` times at weight 1 / (bones x repeats); every bone moves by (0, 5, 0).
inline std::string CopiedVertex(unsigned copies, unsigned bones, unsigned repeats) {
    std::string f;
    for (unsigned b = 0; b < bones; ++b) f += "Frame B" + std::to_string(b) + " { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,5,0,1;; } }\n";
    f += "Mesh {\n" + std::to_string(1 + 2 * copies) + ";\n1;2;3;";
    for (unsigned i = 0; i < 2 * copies; ++i) f += ",\n" + std::to_string(i) + ";0;0;";
    f += ";\n" + std::to_string(copies) + ";\n";
    for (unsigned i = 0; i < copies; ++i)
        f += std::string(i ? ",\n" : "") + "3;0," + std::to_string(2 * i + 1) + "," + std::to_string(2 * i + 2) + ";";
    f += ";\nMeshNormals { " + std::to_string(copies + 1) + ";\n0;0;1;";
    for (unsigned i = 0; i < copies; ++i) f += ",\n" + std::to_string(i + 1) + ";0;1;";
    f += ";\n" + std::to_string(copies) + ";\n";
    for (unsigned i = 0; i < copies; ++i) f += std::string(i ? ",\n" : "") + "3;" + std::to_string(i + 1) + ",0,0;";
    f += ";\n}\n";
    char w[32];
    std::snprintf(w, sizeof w, "%.9g", 1.0 / double(bones * repeats));
    for (unsigned b = 0; b < bones; ++b) {
        f += "SkinWeights { \"B" + std::to_string(b) + "\"; " + std::to_string(repeats) + ";\n";
        for (unsigned r = 0; r < repeats; ++r) f += std::string(r ? "," : "") + "0";
        f += ";\n";
        for (unsigned r = 0; r < repeats; ++r) f += std::string(r ? "," : "") + w;
        f += ";\n1,0,0,0, 0,1,0,0, 0,0,1,0, 0,-5,0,1;; }\n";
    }
    return f + "}\n";
}

// A frame named by `nameLength` characters animated by `keys` key lists,
// each good or (type 9) left out with a warning.
inline std::string LongNameKeys(std::size_t nameLength, unsigned keys, bool bad) {
    const std::string name(nameLength, 'n');
    std::string f = "Frame " + name + " { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n" +
                    "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\nAnimationSet S { Animation { { " + name + " }\n";
    for (unsigned k = 0; k < keys; ++k)
        f += "AnimationKey { " + std::string(bad ? "9" : "2") + "; 1; " + std::to_string(k) + ";3;1,2,3;;; }\n";
    return f + "} }\n";
}

}  // namespace scene_cases
