// The timing loop shared by the load benchmarks: ours and the peers' readers
// are measured by the same code, so their figures compare like with like.
//
// Each file is loaded once (the first load of this process, reported on its
// own: it pays for fresh memory), then repeatedly until at least kMinRuns runs
// and kMinSeconds of loading are done, or kMaxRuns. One line per file:
//
//   <path> first_us=N median_us=N best_us=N runs=N [extra]
//   <path> error
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct Figures {
    bool ok = false;
    double firstUs = 0, medianUs = 0, bestUs = 0;
    int runs = 0;
};

inline double MedianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Repetition bounds; XLOAD_RUNS (when set) fixes the number of runs after the
// first, for big files where one run already takes a while.
struct Repeats {
    int minRuns = 15, maxRuns = 400;
    double minSeconds = 0.6;
    static Repeats FromEnvironment() {
        Repeats r;
        if (const char* env = std::getenv("XLOAD_RUNS")) {
            r.minRuns = r.maxRuns = std::max(1, std::atoi(env));
            r.minSeconds = 0;
        }
        return r;
    }
};

// `once()` loads the file and returns the microseconds the load took, or a
// negative number when it failed.
template <class Once>
Figures Measure(Once&& once, const Repeats& repeats) {
    Figures f;
    f.firstUs = once();
    if (f.firstUs < 0) return f;
    std::vector<double> times;
    double total = 0;
    while (int(times.size()) < repeats.maxRuns &&
           (int(times.size()) < repeats.minRuns || total < repeats.minSeconds * 1e6)) {
        const double us = once();
        if (us < 0) return f;
        times.push_back(us);
        total += us;
    }
    f.ok = true;
    f.runs = int(times.size());
    f.medianUs = MedianOf(times);
    f.bestUs = times.empty() ? f.firstUs : *std::min_element(times.begin(), times.end());
    return f;
}

inline void Print(const char* path, const Figures& f, const std::string& extra = {}) {
    if (!f.ok) std::printf("%s error\n", path);
    else
        std::printf("%s first_us=%.0f median_us=%.1f best_us=%.1f runs=%d%s%s\n", path, f.firstUs, f.medianUs, f.bestUs,
                    f.runs, extra.empty() ? "" : " ", extra.c_str());
    std::fflush(stdout);
}

template <class Clock = std::chrono::steady_clock>
double MicrosSince(typename Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

}  // namespace bench
