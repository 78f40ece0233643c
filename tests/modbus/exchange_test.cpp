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

TEST(ExchangeOnTheLine, PurgesAfterEveryFailedExchangeOnly)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    ASSERT_TRUE(Open(port, 50));
    auto request = [] {
        auto frame = std::make_unique<ModbusRtuFrame>();
        for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}) {
            frame->AppendByte(b);
        }
        frame->Finish();
        return frame;
    };
    line.QueueResponse(WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}));
    platform::Lock held(tagLock);
    EXPECT_TRUE(Exchange(port, *request()));
    EXPECT_EQ(line.Purges(), 1) << "the purge before the request";
    line.QueueResponse(WithCrc({0x02, 0x03, 0x02, 0x12, 0x34}));
    EXPECT_FALSE(Exchange(port, *request()));
    EXPECT_EQ(line.Purges(), 3);
    line.QueueResponse({});
    EXPECT_FALSE(Exchange(port, *request()));
    EXPECT_EQ(line.Purges(), 5);
}

} // namespace
} // namespace quenlor
