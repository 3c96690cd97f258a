// Two halves of one job on the machine's two cores.
#pragma once

#include <functional>
#include <thread>

namespace xfile {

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

}  // namespace xfile
