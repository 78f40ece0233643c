// Every port at its own pace: the exchanges of two ports run at the same
// time (one silent slave does not hold up another port's poll), reads and
// writes on two ports together keep to the lock order, and the values of
// one device poll are stored together.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "modbus/write.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;

// A slave on a pty of its own, as port `name` of the port map.
struct Lane {
    testing::PtyPair pty;
    ModbusSlave slave{pty.MasterFd()};
    testing::Model model;

    Lane(const std::u16string &name, uint32_t timeoutMs) : model(name, timeoutMs)
    {
        model.device.params.address = 1;
    }
    bool Start(const std::u16string &name)
    {
        return pty.Ok() && testing::MapPort(name, pty.SlavePath()) && slave.Start();
    }
    void Poll() { PollTags(model.device, model.list); }
};

class PortLanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registry.Ok());
        ASSERT_TRUE(first.Start(u"COM7"));
        ASSERT_TRUE(second.Start(u"COM8"));
    }

    testing::TempRegistry registry;
    Lane first{u"COM7", 300};
    Lane second{u"COM8", 300};
};

TEST_F(PortLanesTest, ASilentSlaveDoesNotHoldUpThePollOfAnotherPort)
{
    OModbusTag &stuck = first.model.Add(kRegOutput, 0, 1, VT_I2);
    OModbusTag &live = second.model.Add(kRegOutput, 0, 1, VT_I2);
    second.slave.SetHolding(0, 42);
    first.slave.QueueFault({ModbusSlave::Fault::Silence, 0});
    std::atomic<bool> stuckDone{false};
    std::thread waiting([&] {
        first.Poll();
        stuckDone = true;
    });
    // The silent exchange is under way: it lasts its timeout and the drain.
    ASSERT_TRUE(first.slave.WaitForRequests(1));
    second.Poll();
    const bool pollEndedFirst = !stuckDone.load();
    waiting.join();
    EXPECT_TRUE(pollEndedFirst) << "the other port's poll waited for the silent one";
    platform::Lock held(tagLock);
    EXPECT_EQ(live.quality, kQualityGood);
    EXPECT_EQ(live.value.iVal, 42);
    EXPECT_EQ(stuck.quality, kQualityCommFailure);
}

// Polls and writes on both ports at once, each from threads of its own.
TEST_F(PortLanesTest, ReadsAndWritesOnTwoPortsTogetherStayRight)
{
    constexpr int kRounds = 15;
    Lane *lanes[2] = {&first, &second};
    std::vector<OModbusTag *> read(2), written(2);
    for (int l = 0; l < 2; ++l) {
        read[l] = &lanes[l]->model.Add(kRegOutput, 0, 1, VT_I2);
        written[l] = &lanes[l]->model.Add(kRegOutput, 50, 1, VT_I2);
        lanes[l]->slave.SetHolding(0, static_cast<uint16_t>(100 + l));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int l = 0; l < 2; ++l) {
        threads.emplace_back([&, l] {
            for (int round = 0; round < kRounds; ++round) {
                lanes[l]->Poll();
                platform::Lock held(tagLock);
                if (read[l]->quality != kQualityGood || read[l]->value.iVal != 100 + l) {
                    ++wrong;
                }
            }
        });
        threads.emplace_back([&, l] {
            for (int round = 0; round < kRounds; ++round) {
                {
                    platform::Lock held(tagLock);
                    VariantClear(&written[l]->value);
                    written[l]->value.vt = VT_I2;
                    written[l]->value.iVal = static_cast<SHORT>(round);
                }
                if (!WriteTag(lanes[l]->model.device, *written[l])) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int l = 0; l < 2; ++l) {
        EXPECT_EQ(lanes[l]->slave.Holding(50), kRounds - 1);
        const DeviceHealthSnapshot h = lanes[l]->model.device.health.Snapshot();
        EXPECT_EQ(h.requests, lanes[l]->slave.Requests().size());
        EXPECT_EQ(h.failures, 0u);
    }
}

// The slave changes pairs of registers together between two answers; a
// reader that looks at the tags between the stores of a poll would see a
// pair half new.
TEST_F(PortLanesTest, AReaderNeverSeesHalfOfOnePoll)
{
    constexpr int kPairs = 4;
    constexpr int kPolls = 60;
    std::vector<OModbusTag *> tags;
    for (int i = 0; i < 2 * kPairs; ++i) {
        tags.push_back(&first.model.Add(kRegOutput, static_cast<uint16_t>(i), 1, VT_I2));
    }
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (uint16_t k = 1; !done.load(); ++k) {
            first.slave.SetHoldings(0, std::vector<uint16_t>(2 * kPairs, k));
            std::this_thread::yield();
        }
    });
    std::atomic<int> halves{0};
    std::atomic<int> looks{0};
    std::thread reader([&] {
        while (!done.load()) {
            platform::Lock held(tagLock);
            for (int i = 1; i < 2 * kPairs; ++i) {
                if (tags[i]->quality == kQualityGood && tags[0]->quality == kQualityGood &&
                    tags[i]->value.iVal != tags[0]->value.iVal) {
                    ++halves;
                }
            }
            ++looks;
        }
    });
    // At least kPolls polls, and on until the reader has looked between
    // polls as often (within a bound).
    int polls = 0;
    while (polls < kPolls || (looks.load() < kPolls && polls < 50 * kPolls)) {
        first.Poll();
        ++polls;
    }
    done = true;
    changer.join();
    reader.join();
    EXPECT_EQ(halves.load(), 0);
    EXPECT_GE(looks.load(), kPolls);
    platform::Lock held(tagLock);
    for (OModbusTag *tag : tags) {
        EXPECT_EQ(tag->quality, kQualityGood);
    }
    EXPECT_EQ(first.slave.Requests().size(), static_cast<size_t>(polls)) << "one run a poll";
}

} // namespace
} // namespace quenlor
