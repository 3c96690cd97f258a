// Work spread over the machine's cores: the one place the exporter starts
// threads. The process has one budget of helper threads (the cores it may
// run on, by its affinity, less the caller's), shared by every call at any depth: a folder export runs
// files on some of them, and each file's textures take only what is left,
// so nested work never starts more threads than there are cores.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace tolvane::gltf {

// Runs job(0) .. job(count - 1), each once, on the calling thread and on as
// many helper threads as the budget has free (at most count - 1); returns
// when all are done. Jobs are taken in order, one at a time, by whichever
// thread is free. Helpers hold back SIGTERM, SIGINT and SIGHUP, so those
// reach the calling threads only (fileio.h). `job` must not throw. With no helper free (or none
// startable) the caller runs them all in turn.
void RunJobs(std::size_t count, const std::function<void(std::size_t)>& job) noexcept;

// Work the caller need not wait for yet: Start runs it on a helper thread
// of the budget while the caller goes on (or, with none free, on the caller
// before returning); Join waits until it is done, as the destructor does.
// The work must not throw.
class Background {
public:
    Background() = default;
    ~Background() { Join(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void Start(std::function<void()> work) noexcept;
    void Join() noexcept;

private:
    std::thread thread_;
};

}  // namespace tolvane::gltf
