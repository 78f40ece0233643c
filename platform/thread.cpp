#include "platform/thread.h"

#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "common/com_api.h"
#include "platform/no_destructor.h"
#include "platform/os.h"

namespace quenlor::platform {

namespace {

struct Ending {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

// Never destroyed: at a process's exit the C++ runtime destroys the
// module's statics before the loader runs the module's unload, which still
// joins the threads on the list (JoinEndedThreads). On POSIX the round of
// static destructors joins them too (platform/posix/thread.cpp).
std::mutex endingMutex;
std::vector<Ending> &EndingThreads()
{
    static NoDestructor<std::vector<Ending>> threads;
    return *threads;
}

} // namespace

std::unique_ptr<Thread> Thread::Start(std::function<void()> body, int priority)
{
    std::unique_ptr<Thread> thread(new Thread());
    try {
        thread->ended_ = std::make_shared<std::atomic<bool>>(false);
        thread->thread_ = std::thread([body = std::move(body), priority, ended = thread->ended_] {
            os::ApplyThreadPriority(priority);
            // The body runs in the multithreaded apartment whatever happens.
            HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            body();
            if (SUCCEEDED(init)) {
                CoUninitialize();
            }
            ended->store(true);
        });
    } catch (const std::system_error &) {
        return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return thread;
}

void JoinEndedThreads()
{
    std::vector<Ending> threads;
    {
        std::lock_guard<std::mutex> hold(endingMutex);
        threads.swap(EndingThreads());
    }
    for (Ending &ending : threads) {
        if (ending.thread.get_id() == std::this_thread::get_id()) {
            ending.thread.detach();
        } else {
            ending.thread.join();
        }
    }
}

Thread::~Thread()
{
    if (!thread_.joinable()) {
        return;
    }
    // std::thread would end the process; a thread never waits for itself.
    if (IsCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Thread::Join()
{
    if (thread_.joinable() && !IsCurrent()) {
        thread_.join();
    }
}

void Thread::Detach()
{
    if (!thread_.joinable()) {
        return;
    }
    std::vector<Ending> ended;
    {
        std::lock_guard<std::mutex> hold(endingMutex);
        std::vector<Ending> &threads = EndingThreads();
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
                ended.push_back(std::move(*it));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        try {
            threads.reserve(threads.size() + 1);
            threads.push_back(Ending{std::move(thread_), ended_});
        } catch (const std::bad_alloc &) {
            // Not kept: the thread is left to end on its own.
            thread_.detach();
        }
    }
    // Each has passed its last act: the joins return at once.
    for (Ending &ending : ended) {
        ending.thread.join();
    }
}

bool Thread::IsCurrent() const
{
    return thread_.get_id() == std::this_thread::get_id();
}

} // namespace quenlor::platform
