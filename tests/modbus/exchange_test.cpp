// Exchanges on the scripted line where answers come late or out of turn,
// and the purge after a failed one.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/exchange.h"
#include "modbus/poll.h"
#include "modbus/rtu_frame.h"
#include "modbus/serial_port.h"
#include "tests/fixtures/fake_serial_line.h"
#include "tests/fixtures/modbus_checksum.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::FakeSerialLine;
using testing::WithCrc;
using Bytes = std::vector<uint8_t>;

// A late answer that arrives after the next request has gone out, and so
// after the purge before it: the next request asks for another quantity, so
// the byte count gives the late answer away.
TEST(ExchangeOnTheLine, ALateAnswerAfterThePurgeIsNotTakenForTheNextOne)
{
    FakeSerialLine line;
    testing::Model model(u"COM1", 50);
    OModbusTag &a = model.Add(kRegOutput, 0, 1, VT_I2);
    OModbusTag &b = model.Add(kRegOutput, 200, 2, VT_I4);
    const Bytes answerA = WithCrc({0x01, 0x03, 0x02, 0x00, 0x64});
    const Bytes answerB = WithCrc({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x00});
    line.QueueResponse(answerA);
    line.QueueResponse({}); // b's answer is late...
    Bytes lateThenA = answerB;
    lateThenA.insert(lateThenA.end(), answerA.begin(), answerA.end());
    line.QueueResponse(lateThenA); // ...and comes in front of a's next one
    line.QueueResponse(answerB);
    PollTags(model.device, model.list);
    EXPECT_EQ(a.quality, kQualityGood);
    EXPECT_EQ(b.quality, kQualityCommFailure);

    PollTags(model.device, model.list);
    EXPECT_EQ(a.quality, kQualityCommFailure);
    EXPECT_EQ(a.value.iVal, 100) << "a keeps its value";
    EXPECT_EQ(b.quality, kQualityGood) << "the exchange after the wrong answer is right";
    EXPECT_EQ(b.value.lVal, 7);
    EXPECT_EQ(line.Pending(), 0u);

    line.QueueResponse(answerA);
    line.QueueResponse(answerB);
    PollTags(model.device, model.list);
    EXPECT_EQ(a.quality, kQualityGood);
    EXPECT_EQ(b.quality, kQualityGood);
    EXPECT_EQ(line.Requests().size(), 6u);
}

TEST(ExchangeOnTheLine, DrainsAfterEveryFailedExchangeOnlyAndCountsWhatItDiscards)
{
    FakeSerialLine line;
    testing::Model model(u"COM1", 50);
    ASSERT_TRUE(Open(model.port, 50));
    const platform::LineTimeouts set = line.Timeouts();
    auto request = [] {
        auto frame = std::make_unique<ModbusRtuFrame>();
        for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}) {
            frame->AppendByte(b);
        }
        frame->Finish();
        return frame;
    };
    auto drainReads = [&] {
        size_t n = 0;
        for (size_t size : line.ReadSizes()) {
            n += size == 256;
        }
        return n;
    };

    line.QueueResponse(WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}));
    EXPECT_TRUE(Exchange(model.device, model.port, *request()).Good());
    EXPECT_EQ(drainReads(), 0u) << "a good exchange is not drained";
    EXPECT_EQ(line.TimeoutsWrites(), 1) << "nor are its timeouts touched";

    // Another slave's answer with the tail of something else behind it.
    Bytes wrong = WithCrc({0x02, 0x03, 0x02, 0x12, 0x34});
    wrong.insert(wrong.end(), {0x55, 0x66, 0x77});
    line.QueueResponse(wrong);
    ExchangeOutcome outcome = Exchange(model.device, model.port, *request());
    EXPECT_EQ(outcome.cause, FailureCause::WrongAnswer);
    EXPECT_EQ(drainReads(), 2u) << "the tail, then the silence";
    EXPECT_EQ(line.Pending(), 0u);
    EXPECT_EQ(model.device.health.Snapshot().lateAnswers, 1u);
    EXPECT_EQ(line.Timeouts().readTotalTimeoutConstant, set.readTotalTimeoutConstant)
        << "the drain puts the exchange's timeouts back";
    EXPECT_EQ(line.Timeouts().readTotalTimeoutMultiplier, set.readTotalTimeoutMultiplier);

    line.QueueResponse({});
    outcome = Exchange(model.device, model.port, *request());
    EXPECT_EQ(outcome.cause, FailureCause::Timeout);
    EXPECT_EQ(drainReads(), 3u);
    EXPECT_EQ(model.device.health.Snapshot().lateAnswers, 1u) << "silence discards nothing";
}

} // namespace
} // namespace quenlor
