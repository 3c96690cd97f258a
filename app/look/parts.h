// Work over many vertices or faces split into parts run side by side, for
// folds whose result does not depend on the order (largest, smallest) or
// that are joined back in order (lists). Plain threads, made per call: the
// parts are large enough that starting them costs little.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>

// At most this many parts.
inline constexpr unsigned kMostParts = 8;

// Calls part(begin, end, index) for index 0 .. n-1 over [0, count) cut
// into n consecutive ranges, n from the cores and at least minPerPart items
// a part, and returns n. Part 0 runs on the calling thread; a part whose
// thread cannot be started runs there too. `part` must not throw.
template <class Part>
unsigned ForParts(std::size_t count, std::size_t minPerPart, const Part& part) {
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, kMostParts);
    const unsigned n = unsigned(std::clamp<std::size_t>(count / std::max<std::size_t>(minPerPart, 1), 1, cores));
    const auto begin = [&](unsigned i) { return count * i / n; };
    std::thread threads[kMostParts];
    for (unsigned i = 1; i < n; ++i) {
        try {
            threads[i] = std::thread([&part, &begin, i] { part(begin(i), begin(i + 1), i); });
        } catch (...) {
            part(begin(i), begin(i + 1), i);
        }
    }
    part(begin(0), begin(1), 0u);
    for (unsigned i = 1; i < n; ++i)
        if (threads[i].joinable()) threads[i].join();
    return n;
}
