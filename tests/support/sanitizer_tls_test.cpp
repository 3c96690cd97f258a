// Loads a library with thread-local data, starts 400 threads that each touch
// it and stay alive, and exits: the leak check at exit then scans 400 small
// dynamic TLS blocks, some 16 bytes past a page boundary (where GCC 12's
// runtime, with __tls_get_addr intercepted, reads a bogus range and its
// tracer dies of SIGSEGV). Passes when the process exits with status 0: no
// crash of the leak checker and no leak reported, since every allocation
// stays reachable through the thread-local data.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* (*touch)() = nullptr;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t never = PTHREAD_COND_INITIALIZER;
pthread_barrier_t started;

void* Run(void*) {
    touch();
    pthread_barrier_wait(&started);
    pthread_mutex_lock(&mutex);
    for (;;) pthread_cond_wait(&never, &mutex);  // alive until the process exits
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    touch = reinterpret_cast<void* (*)()>(dlsym(module, "tolvane_tls_touch"));
    if (!touch) return 2;
    constexpr unsigned kThreads = 400;
    pthread_barrier_init(&started, nullptr, kThreads + 1);
    for (unsigned i = 0; i < kThreads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Run, nullptr) != 0) return 2;
        pthread_detach(t);
    }
    pthread_barrier_wait(&started);
    std::exit(0);  // the leak check runs here, with every thread alive
}
