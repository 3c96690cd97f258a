// Reading a locked index buffer of a mesh: 16-bit indices, or 32-bit ones
// for a mesh made with D3DXMESH_32BIT. The bytes may be unaligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Index i (corner i % 3 of face i / 3) of the buffer at `indices`.
inline std::uint32_t ReadMeshIndex(const unsigned char* indices, bool wide, std::size_t i) noexcept {
    if (wide) {
        std::uint32_t v;
        std::memcpy(&v, indices + 4 * i, 4);
        return v;
    }
    std::uint16_t v;
    std::memcpy(&v, indices + 2 * i, 2);
    return v;
}
