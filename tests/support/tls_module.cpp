// A library with thread-local data, loaded at run time: each thread that
// touches it gets a small dynamic TLS block from malloc. The block holds the
// only pointer to an allocation, which the leak check must still find.
#include <cstdlib>

namespace {
thread_local void* held = nullptr;
}

extern "C" void* tolvane_tls_touch() {
    if (!held) held = std::malloc(24);
    return held;
}
