// The checks of an answer against its request, and exchanges on the
// scripted line where answers come late or out of turn.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/ascii_frame.h"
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

template <typename Frame> void Receive(Frame &frame, const Bytes &bytes)
{
    frame.Reset();
    for (uint8_t byte : bytes) {
        frame.buffer[frame.length++] = byte;
    }
    frame.received = true;
}

Bytes Ascii(const Bytes &message)
{
    static const char digits[] = "0123456789abcdef";
    Bytes text{':'};
    Bytes withLrc = message;
    withLrc.push_back(testing::Lrc(message));
    for (uint8_t b : withLrc) {
        text.push_back(static_cast<uint8_t>(digits[b >> 4]));
        text.push_back(static_cast<uint8_t>(digits[b & 0x0F]));
    }
    text.push_back('\r');
    text.push_back('\n');
    return text;
}

struct AnswerCase {
    const char *what;
    uint8_t request[6];
    Bytes answer; // the message, without checksum
    bool answers;
};

const AnswerCase kAnswerCases[] = {
    {"holding registers",
     {0x11, 0x03, 0x00, 0x6B, 0x00, 0x02},
     {0x11, 0x03, 0x04, 1, 2, 3, 4},
     true},
    {"input registers", {0x11, 0x04, 0x00, 0x08, 0x00, 0x01}, {0x11, 0x04, 0x02, 0, 10}, true},
    {"nine coils take two bytes",
     {0x11, 0x01, 0x00, 0x13, 0x00, 0x09},
     {0x11, 0x01, 0x02, 0xCD, 0x01},
     true},
    {"eight discrete inputs take one",
     {0x11, 0x02, 0x00, 0xC4, 0x00, 0x08},
     {0x11, 0x02, 0x01, 0xAC},
     true},
    {"another slave", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x01}, {0x12, 0x03, 0x02, 1, 2}, false},
    {"another function", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x01}, {0x11, 0x04, 0x02, 1, 2}, false},
    {"exception", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x01}, {0x11, 0x83, 0x02}, false},
    {"fewer bytes", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x02}, {0x11, 0x03, 0x02, 1, 2}, false},
    {"more bytes", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x01}, {0x11, 0x03, 0x04, 1, 2, 3, 4}, false},
    {"one coil byte short", {0x11, 0x01, 0x00, 0x13, 0x00, 0x09}, {0x11, 0x01, 0x01, 0xCD}, false},
    {"single coil echo",
     {0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00},
     {0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00},
     true},
    {"single coil echo, other value",
     {0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00},
     {0x11, 0x05, 0x00, 0xAC, 0x00, 0x00},
     false},
    {"single register echo",
     {0x11, 0x06, 0x00, 0x01, 0x00, 0x03},
     {0x11, 0x06, 0x00, 0x01, 0x00, 0x03},
     true},
    {"single register echo, other address",
     {0x11, 0x06, 0x00, 0x01, 0x00, 0x03},
     {0x11, 0x06, 0x00, 0x02, 0x00, 0x03},
     false},
    {"multiple registers echo",
     {0x11, 0x10, 0x00, 0x01, 0x00, 0x02},
     {0x11, 0x10, 0x00, 0x01, 0x00, 0x02},
     true},
    {"multiple registers echo, other quantity",
     {0x11, 0x10, 0x00, 0x01, 0x00, 0x02},
     {0x11, 0x10, 0x00, 0x01, 0x00, 0x01},
     false},
    {"a read answer to a write",
     {0x11, 0x06, 0x00, 0x01, 0x00, 0x03},
     {0x11, 0x03, 0x02, 0, 3},
     false},
};

TEST(Answers, ChecksAddressFunctionByteCountAndEchoInBothFramings)
{
    for (const AnswerCase &c : kAnswerCases) {
        ModbusRtuFrame rtu;
        Receive(rtu, WithCrc(c.answer));
        EXPECT_EQ(Answers(c.request, rtu), c.answers) << "RTU: " << c.what;
        ModbusAsciiFrame ascii;
        Receive(ascii, Ascii(c.answer));
        EXPECT_EQ(Answers(c.request, ascii), c.answers) << "ASCII: " << c.what;
    }
}

TEST(Answers, AnAnswerThatFailsItsChecksumOrWasNotReceivedAnswersNothing)
{
    const uint8_t request[6] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    ModbusRtuFrame frame;
    Bytes answer = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    Receive(frame, answer);
    ASSERT_TRUE(Answers(request, frame));
    frame.received = false;
    EXPECT_FALSE(Answers(request, frame));
    answer.back() ^= 1;
    Receive(frame, answer);
    EXPECT_FALSE(Answers(request, frame));
    // An ASCII answer with a character too many around its pairs.
    ModbusAsciiFrame ascii;
    Bytes text = Ascii({0x01, 0x03, 0x02, 0x12, 0x34});
    text.insert(text.begin() + 1, '0');
    Receive(ascii, text);
    EXPECT_FALSE(Answers(request, ascii));
}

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
