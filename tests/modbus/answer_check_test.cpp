// The checks of an answer against its request, in both framings.
#include <vector>

#include <gtest/gtest.h>

#include "modbus/answer_check.h"
#include "modbus/ascii_frame.h"
#include "modbus/rtu_frame.h"
#include "tests/fixtures/modbus_checksum.h"

namespace quenlor {
namespace {

using testing::WithCrc;
using Bytes = std::vector<uint8_t>;

// Loads the whole answer without asking the frame whether it is complete, so that answers of the
// wrong length or function also reach Answers in full.
template <typename Frame> void Receive(Frame &frame, const Bytes &bytes)
{
    // The answer brings its own colon in ASCII, so the one a new ASCII frame starts with has to go
    // first.
    frame.Reset();
    for (uint8_t byte : bytes) {
        frame.buffer[frame.length++] = byte;
    }
    frame.received = true;
}

// The request is address, function, then two big-endian words: start address and quantity, or
// address and value for a single write. It carries no checksum either.
struct AnswerCase {
    const char *what;
    uint8_t request[6];
    Bytes answer; // the message, without checksum
    bool answers;
};

// The byte count a read must have follows from the requested quantity: two registers need 4 bytes,
// nine coils (9 + 7) / 8 = 2, eight inputs 1. For functions 5, 6 and 16 the answer must repeat the
// request's six bytes.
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

// One table serves both framings because the rule concerns the message; the checksum and the text
// form are added per framing.
TEST(Answers, ChecksAddressFunctionByteCountAndEchoInBothFramings)
{
    for (const AnswerCase &c : kAnswerCases) {
        ModbusRtuFrame rtu;
        Receive(rtu, WithCrc(c.answer));
        EXPECT_EQ(Answers(c.request, rtu), c.answers) << "RTU: " << c.what;
        ModbusAsciiFrame ascii;
        Receive(ascii, testing::AsciiFrame(c.answer));
        EXPECT_EQ(Answers(c.request, ascii), c.answers) << "ASCII: " << c.what;
    }
}

TEST(Answers, AnAnswerThatFailsItsChecksumOrWasNotReceivedAnswersNothing)
{
    const uint8_t request[6] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    ModbusRtuFrame frame;
    Bytes answer = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    Receive(frame, answer);
    // The refusals below prove something only if the untouched answer is accepted.
    ASSERT_TRUE(Answers(request, frame));
    // The bytes stay right here; the flag alone must decide.
    frame.received = false;
    EXPECT_FALSE(Answers(request, frame));
    // Flipping one bit of the last checksum byte leaves length, address, function and byte count
    // as requested.
    answer.back() ^= 1;
    Receive(frame, answer);
    EXPECT_FALSE(Answers(request, frame));
    // An ASCII answer with a character too many around its pairs.
    ModbusAsciiFrame ascii;
    Bytes text = testing::AsciiFrame({0x01, 0x03, 0x02, 0x12, 0x34});
    // The extra digit after the colon leaves 13 hex digits instead of 12 before the CR, so they no
    // longer divide into pairs.
    text.insert(text.begin() + 1, '0');
    Receive(ascii, text);
    EXPECT_FALSE(Answers(request, ascii));
}

} // namespace
} // namespace quenlor
