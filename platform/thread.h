// Thread: a thread of the system with a start priority.
//
// The body runs inside the runtime's multithreaded apartment (COM is
// initialised on the thread before the body and uninitialised after it).
// Priorities are those of the Windows CE scale (0 highest .. 7
// lowest; the system uses 1); hosts that cannot set them ignore them.
// Destroying a Thread that was neither joined nor detached joins it (or
// detaches it when the thread destroys its own object). Join does nothing on
// the thread itself: a thread never waits for itself (IsCurrent tells whether
// the caller is the thread).
//
// A detached thread is not forgotten: it goes to a process-wide list of
// ending threads, which JoinEndedThreads empties by joining them, so that a
// module about to be unmapped can wait until no thread runs its code any
// more. Threads on the list that have already ended are joined whenever
// another thread is detached, so the list stays short.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace quenlor::platform {

class Thread {
public:
    // Starts `body` on a new thread. Null if the thread cannot be created.
    static std::unique_ptr<Thread> Start(std::function<void()> body, int priority);

    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    void Join();
    void Detach();
    bool IsCurrent() const;

private:
    Thread() = default;
    std::thread thread_;
    // Set by the thread as its body's last act.
    std::shared_ptr<std::atomic<bool>> ended_;
};

// Joins every detached thread except the caller; for the module's unload.
void JoinEndedThreads();

} // namespace quenlor::platform
