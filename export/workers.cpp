#include "export/workers.h"

#include <pthread.h>
#include <sched.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tolvane::gltf {
namespace {

// The cores this process may run on (taskset, a container's CPU set), not
// every core of the machine.
int Cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Helper threads free to start: the cores less the one each caller runs on.
std::atomic<int>& Spare() {
    static std::atomic<int> spare{Cores() - 1};
    return spare;
}

// Up to `wanted` helpers taken from the budget.
int Take(int wanted) {
    std::atomic<int>& spare = Spare();
    int have = spare.load();
    while (have > 0) {
        const int take = std::min(have, wanted);
        if (spare.compare_exchange_weak(have, have - take)) return take;
    }
    return 0;
}

// A helper thread running `work` then giving its place back; false (and
// nothing started) when no thread can be made. Helpers start with SIGTERM,
// SIGINT and SIGHUP held back (a new thread takes its creator's mask): those
// reach the calling threads only, where fileio's handler removes the
// temporary files.
template <class Work>
bool StartHelper(std::thread& thread, const Work& work) noexcept {
    sigset_t signals, before;
    ::sigemptyset(&signals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&signals, sig);
    ::pthread_sigmask(SIG_BLOCK, &signals, &before);
    bool started = true;
    try {
        thread = std::thread([work] {
            work();
            Spare().fetch_add(1);
        });
    } catch (...) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace

void RunJobs(std::size_t count, const std::function<void(std::size_t)>& job) noexcept {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    const int helpers = count > 1 ? Take(int(std::min<std::size_t>(count - 1, 1024))) : 0;
    std::vector<std::thread> threads;
    try {
        threads.reserve(std::size_t(helpers));
    } catch (...) {
    }
    int started = 0;
    // A helper gives its place back as soon as no job is left for it.
    for (; started < helpers && threads.size() < threads.capacity(); ++started) {
        std::thread t;
        if (!StartHelper(t, work)) break;
        threads.push_back(std::move(t));
    }
    Spare().fetch_add(helpers - started);
    work();
    for (std::thread& t : threads) t.join();
}

void Background::Start(std::function<void()> work) noexcept {
    if (Take(1) == 1) {
        if (StartHelper(thread_, work)) return;
        Spare().fetch_add(1);
    }
    work();  // no helper free: now, on the caller
}

void Background::Join() noexcept {
    if (thread_.joinable()) thread_.join();
}

}  // namespace tolvane::gltf
