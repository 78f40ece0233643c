#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "com/module_lock.h"
#include "tests/fixtures/delivery_rig.h"
#include "tests/fixtures/fake_clock.h"

namespace quenlor {
namespace {

using testing::CallbackKind;
using testing::CallbackRecord;
using testing::Def;
using testing::DeliveryRig;
using testing::RecordingDataCallback;
using testing::SinkHold;
using testing::WaitLog;

class UpdateThreadTest : public ::testing::Test, public DeliveryRig {};

// The wait after the first delivering cycle of a group at 1000 ms whose
// cycle takes `cycleMs` of the fake clock, starting from tick `start`. The
// group runs at 10 ms until its first delivery sets the rate of 1000 ms,
// which the wait after that cycle reads.
DWORD WaitAfterCycle(uint32_t start, uint32_t cycleMs)
{
    testing::FakeClock clock(start);
    DeliveryRig rig;
    SinkHold<RecordingDataCallback> sink;
    bool first = true;
    sink->SetDuring([&](const CallbackRecord &) {
        if (std::exchange(first, false)) {
            DWORD rate = 1000;
            rig.state->SetState(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            clock.Advance(cycleMs);
        }
    });
    WaitLog log;
    rig.MakeGroup(FALSE, 10);
    rig.Add({Def(u"Sim.Out", 1)});
    rig.Advise(sink.get());
    rig.SetActive(TRUE);
    EXPECT_TRUE(sink->WaitFor(1));
    DWORD wait = 0;
    for (size_t seen = 1; wait == 0 && seen < 10000; ++seen) {
        std::vector<DWORD> waits = log.WaitFor(seen);
        if (waits.size() < seen) {
            break;
        }
        if (waits.back() > 10) {
            wait = waits.back();
        }
    }
    return wait; // the group's destruction ends this wait at once
}

TEST(UpdateThreadTiming, PeriodRunsFromCycleStartToCycleStart)
{
    struct Case {
        uint32_t start, cycle;
        DWORD wait;
    } cases[] = {{1000, 300, 700}, {1000, 1500, 1000}, {0xFFFFFF00u, 0x200, 1000}};
    for (const Case &c : cases) {
        EXPECT_EQ(WaitAfterCycle(c.start, c.cycle), c.wait) << c.start << " " << c.cycle;
    }
}

TEST_F(UpdateThreadTest, ANewRateAppliesFromTheNextWait)
{
    SinkHold<RecordingDataCallback> sink;
    WaitLog log;
    MakeGroup(TRUE, 10);
    Add({Def(u"Sim.Out", 1)});
    sink->SetDuring([&](const CallbackRecord &) {
        DWORD rate = 60000;
        state->SetState(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    Advise(sink.get());
    ASSERT_TRUE(sink->WaitFor(1));
    // Waits before the first delivery were of 10 ms at most; the one after
    // it is of the new rate.
    std::vector<DWORD> waits;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        waits = log.WaitFor(waits.size() + 1);
    } while (waits.back() <= 10 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(waits.back(), 59000u);
    EXPECT_LE(waits.back(), 60000u);
    for (size_t i = 0; i + 1 < waits.size(); ++i) {
        EXPECT_LE(waits[i], 10u);
    }
}

TEST_F(UpdateThreadTest, TheStopEventEndsALongWaitAtOnce)
{
    WaitLog log;
    MakeGroup(TRUE, 3600000);
    ASSERT_FALSE(log.WaitFor(1).empty());
    auto before = std::chrono::steady_clock::now();
    items.Reset();
    state.Reset();
    io1.Reset();
    io2.Reset();
    data.Reset();
    server.Reset(); // the server's registry holds the last reference
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

TEST_F(UpdateThreadTest, AnInactiveGroupPollsNothingUntilActivated)
{
    SinkHold<RecordingDataCallback> sink;
    WaitLog log;
    MakeGroup(FALSE, 10);
    Add({Def(u"Sim.Out", 1)});
    Advise(sink.get());
    log.WaitFor(5); // five periods of an inactive group
    EXPECT_EQ(sink->Count(), 0u);
    {
        platform::Lock hold(tagLock);
        EXPECT_EQ(out->quality, OTag::kQualityNeverRead);
    }
    SetActive(TRUE);
    ASSERT_TRUE(sink->WaitFor(1));
    CallbackRecord first = sink->Records()[0];
    EXPECT_EQ(first.kind, CallbackKind::DataChange);
    EXPECT_EQ(first.transactionId, 0u);
    ASSERT_EQ(first.count, 1u);
    EXPECT_EQ(first.items[0].quality, 0xC0); // polled
}

TEST_F(UpdateThreadTest, DeadbandZeroDeliversEveryActiveItemEachCycle)
{
    SinkHold<RecordingDataCallback> sink;
    MakeGroup(TRUE, 10);
    Add({Def(u"Sim.Out", 1), Def(u"Sim.Real", 2), Def(u"Sim.In", 3, VT_EMPTY, FALSE)});
    Advise(sink.get());
    ASSERT_TRUE(sink->WaitFor(3));
    for (const CallbackRecord &record : sink->Records()) {
        // The first deliveries may run before the sink was advised in full.
        if (record.count == 0) {
            continue;
        }
        ASSERT_EQ(record.count, 2u);
        for (const auto &item : record.items) {
            EXPECT_NE(item.clientHandle, 3u); // inactive items are never marked
        }
    }
    // The inactive item's tag is polled all the same.
    platform::Lock hold(tagLock);
    EXPECT_EQ(in->quality, 0xC0);
}

TEST_F(UpdateThreadTest, ADeadbandHoldsBackSmallChangesOfAnalogItems)
{
    SinkHold<RecordingDataCallback> sink;
    StoreReal(real, 50);
    MakeGroup(FALSE, 10, 10.0f);
    Add({Def(u"Sim.Real", 2)});
    Advise(sink.get());
    SetActive(TRUE);
    ASSERT_TRUE(sink->WaitFor(1)); // the first cycle delivers the new item
    StoreReal(real, 60);
    WaitLog log;
    log.WaitFor(5);
    StoreReal(real, 60.5);
    CallbackRecord record;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<CallbackRecord> records;
    do {
        records = sink->Records();
    } while (records.back().items.empty() ? true
                                          : records.back().items[0].value.AsDouble() != 60.5 &&
                                                std::chrono::steady_clock::now() < deadline);
    for (const CallbackRecord &r : records) {
        for (const auto &item : r.items) {
            EXPECT_NE(item.value.AsDouble(), 60.0);
        }
    }
    EXPECT_EQ(records.back().items.at(0).value.AsDouble(), 60.5);
}

TEST(GroupLife, LastReleaseInsideACallbackOnTheUpdateThreadDoesNotWaitForItself)
{
    DeliveryRig rig;
    int32_t before = ModuleLockCount();
    SinkHold<RecordingDataCallback> sink;
    std::mutex mutex;
    IOPCItemMgt *raw = nullptr;
    std::thread::id updateThread;
    sink->SetDuring([&](const CallbackRecord &record) {
        std::lock_guard<std::mutex> hold(mutex);
        if (raw != nullptr) {
            updateThread = record.thread;
            std::exchange(raw, nullptr)->Release(); // the last reference
        }
    });
    {
        OPCHANDLE handle = 0;
        rig.MakeGroup(FALSE, 10);
        rig.Add({Def(u"Sim.Out", 1)});
        rig.Advise(sink.get());
        rig.state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &handle);
        ASSERT_EQ(rig.server->RemoveGroup(handle, FALSE), S_OK);
        rig.SetActive(TRUE);
        rig.state.Reset();
        rig.io1.Reset();
        rig.io2.Reset();
        rig.data.Reset();
        std::lock_guard<std::mutex> hold(mutex);
        raw = rig.items.Detach();
    }
    // The group goes, with its thread's count last; the sink is released.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ModuleLockCount() != before || sink->References() != 1) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ModuleLockCount(), before);
    EXPECT_EQ(sink->References(), 1u);
    EXPECT_NE(updateThread, std::this_thread::get_id());
}

} // namespace
} // namespace quenlor
