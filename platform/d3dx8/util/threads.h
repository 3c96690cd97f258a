// Where a load uses a second core: the one place that decides it. Each job
// below is split only on a machine with a second core, and only from a size
// at which the split was measured to pay for starting a thread (on smaller
// inputs the thread costs about what the second core saves).
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace util {

// Reading a file from disk: two halves read at once from this size.
inline constexpr std::size_t kParallelReadBytes = std::size_t(32) << 20;
// Fresh pages of a block about to be written whole: faulted in ahead, half
// on each core, from this size (Prefault).
inline constexpr std::size_t kPrefaultBytes = std::size_t(16) << 20;
// A compressed file with this many bytes of blocks has its deflate headers
// checked on a second thread while the blocks are inflated.
inline constexpr std::size_t kParallelCheckBytes = std::size_t(256) << 10;
// Writing a mesh's vertices: two halves at once from this many vertices.
inline constexpr std::size_t kParallelVertices = std::size_t(1) << 18;
// Posing a scene's vertices (skinning): two halves at once from this many
// vertices.
inline constexpr std::size_t kParallelPoseVertices = std::size_t(1) << 15;
// Resampling an image (a level of a texture's mip chain): the rows of the
// result made half on each core from this many texels of result.
inline constexpr std::size_t kParallelResampleTexels = std::size_t(1) << 18;
// Copying an image's rows into A8R8G8B8: half on each core from this many
// texels.
inline constexpr std::size_t kParallelCopyTexels = std::size_t(1) << 18;
// A text mesh whose body has this many bytes left has its normals read
// ahead on a second thread while its vertices and faces are read.
inline constexpr std::size_t kReadAheadBytes = std::size_t(256) << 10;

// Whether a second thread can run beside this one: work is split only then.
inline bool HaveSecondCore() noexcept {
    static const bool two = std::thread::hardware_concurrency() > 1;
    return two;
}

// Runs `second` on a new thread while `first` runs on the caller, and returns
// when both are done; when no thread can be started, runs them in turn. Both
// must not throw (a thread left running would end the program).
template <class First, class Second>
void RunInTwo(First&& first, Second&& second) noexcept {
    std::thread other;
    try {
        other = std::thread(std::ref(second));
    } catch (...) {
        first();
        second();
        return;
    }
    first();
    other.join();
}

}  // namespace util
