// Locks and events.
//
// CriticalSection is re-entrant, like the system's: the thread that holds it
// may enter it again and must leave it as often. AutoResetEvent releases one
// waiter per Set and resets itself. Both are safe to use from any thread.
// Lock is the scoped hold of a CriticalSection, for the lock annotations of
// platform/thread_annotations.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/thread_annotations.h"

namespace quenlor::platform {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

class CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

    void Enter() ACQUIRE() { mutex_.lock(); }
    void Leave() RELEASE() { mutex_.unlock(); }
    bool TryEnter() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class SCOPED_CAPABILITY Lock {
public:
    explicit Lock(CriticalSection &section) ACQUIRE(section) : section_(section)
    {
        section_.Enter();
    }
    ~Lock() RELEASE() { section_.Leave(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    CriticalSection &section_;
};

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    AutoResetEvent(const AutoResetEvent &) = delete;
    AutoResetEvent &operator=(const AutoResetEvent &) = delete;

    void Set();
    // Waits until the event is set or `timeoutMs` has passed (kInfinite: no
    // limit). True if the event was set; it is then reset.
    bool Wait(uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool set_;
};

} // namespace quenlor::platform
