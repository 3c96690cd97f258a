// Unnamed events (manual and automatic reset) on a mutex and a condition
// variable. Handles are checked against the set of live events, so a stale
// or foreign handle fails instead of crashing.
#include "win/winapi.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

// One event's state: signalled is read and written under mutex, and a successful wait clears it
// when manualReset is false.
struct Event {
    std::mutex mutex;
    std::condition_variable changed;
    bool manualReset = false;
    bool signalled = false;
};

// Function-local statics, so the table and its lock exist on first use whatever the order of
// static initialization.
std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
// Maps each live handle, the Event's own address, to its owning pointer.
std::map<HANDLE, std::shared_ptr<Event>>& Table() {
    static std::map<HANDLE, std::shared_ptr<Event>> table;
    return table;
}

// Returns a shared owner, so a concurrent CloseHandle cannot free the event while the caller still
// uses it.
std::shared_ptr<Event> Find(HANDLE handle) {
    if (!handle) return nullptr;
    std::lock_guard lock(TableMutex());
    auto it = Table().find(handle);
    return it == Table().end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

HANDLE CreateEventA(void* /*security*/, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name) return nullptr;  // named events are not supported
    try {
        auto event = std::make_shared<Event>();
        event->manualReset = manualReset != FALSE;
        event->signalled = initialState != FALSE;
        // The address is unique while the event stays in the table.
        HANDLE handle = event.get();
        std::lock_guard lock(TableMutex());
        Table().emplace(handle, std::move(event));
        return handle;
    } catch (...) {
        return nullptr;
    }
}

BOOL SetEvent(HANDLE handle) {
    auto event = Find(handle);
    if (!event) return FALSE;
    {
        std::lock_guard lock(event->mutex);
        event->signalled = true;
    }
    // A manual-reset event releases every waiter; an auto-reset one wakes one, since that waiter's
    // wait clears the signal.
    if (event->manualReset)
        event->changed.notify_all();
    else
        event->changed.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = Find(handle);
    if (!event) return FALSE;
    std::lock_guard lock(event->mutex);
    event->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto event = Find(handle);
    if (!event) return WAIT_FAILED;
    std::unique_lock lock(event->mutex);
    auto ready = [&] { return event->signalled; };
    if (milliseconds == INFINITE) {
        event->changed.wait(lock, ready);
    } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    // Cleared under the lock that saw the signal, so one SetEvent lets a single waiter of an
    // auto-reset event through.
    if (!event->manualReset) event->signalled = false;
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
    if (!handle) return FALSE;
    std::shared_ptr<Event> event;  // freed outside the table lock
    std::lock_guard lock(TableMutex());
    auto it = Table().find(handle);
    if (it == Table().end()) return FALSE;
    event = std::move(it->second);
    Table().erase(it);
    return TRUE;
}

}  // extern "C"
