#include "platform/thread.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "platform/sync.h"

namespace quenlor::platform {
namespace {

TEST(Thread, TheBodyRunsWithComAlreadyInitialised)
{
    HRESULT again = E_FAIL;
    auto thread = Thread::Start(
        [&] {
            again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (SUCCEEDED(again)) {
                CoUninitialize();
            }
        },
        1);
    ASSERT_NE(thread, nullptr);
    thread->Join();
    EXPECT_EQ(again, S_FALSE);
}

TEST(Thread, IsCurrentOnlyOnTheThreadItself)
{
    AutoResetEvent started;
    std::unique_ptr<Thread> thread;
    std::atomic<bool> insideIsCurrent{false};
    thread = Thread::Start(
        [&] {
            started.Wait(kInfinite); // until `thread` is assigned
            insideIsCurrent = thread->IsCurrent();
            thread->Join(); // a thread never waits for itself
        },
        1);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->IsCurrent());
    started.Set();
    thread->Join();
    EXPECT_TRUE(insideIsCurrent.load());
}

TEST(Thread, DestroyingAJoinableThreadWaitsForItsBody)
{
    AutoResetEvent release;
    std::atomic<bool> finished{false};
    auto thread = Thread::Start(
        [&] {
            release.Wait(kInfinite);
            finished = true;
        },
        3);
    ASSERT_NE(thread, nullptr);
    release.Set();
    thread.reset();
    EXPECT_TRUE(finished.load());
}

TEST(Thread, AThreadMayDestroyItsOwnObject)
{
    AutoResetEvent started;
    // Shared: the detached thread may still be leaving Set when the test ends.
    auto done = std::make_shared<AutoResetEvent>();
    std::unique_ptr<Thread> thread;
    thread = Thread::Start(
        [&started, &thread, done] {
            started.Wait(kInfinite);
            thread.reset();
            done->Set();
        },
        1);
    ASSERT_NE(thread, nullptr);
    started.Set();
    EXPECT_TRUE(done->Wait(10000));
}

TEST(Thread, ADetachedThreadRunsToTheEnd)
{
    auto done = std::make_shared<AutoResetEvent>();
    auto thread = Thread::Start([done] { done->Set(); }, 7);
    ASSERT_NE(thread, nullptr);
    thread->Detach();
    thread.reset();
    EXPECT_TRUE(done->Wait(10000));
}

TEST(Thread, JoinEndedThreadsWaitsForDetachedThreadsStillRunning)
{
    AutoResetEvent release;
    std::atomic<bool> finished{false};
    auto thread = Thread::Start(
        [&] {
            release.Wait(kInfinite);
            finished.store(true);
        },
        1);
    ASSERT_NE(thread, nullptr);
    thread->Detach();
    thread.reset();
    EXPECT_FALSE(finished.load());
    release.Set();
    JoinEndedThreads();
    // Joined, not merely signalled: the body has returned.
    EXPECT_TRUE(finished.load());
}

} // namespace
} // namespace quenlor::platform
