// The RTU and ASCII frames: building requests, completeness, validation and
// decoding, with the vectors of the Modbus serial line rules.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/ascii_frame.h"
#include "modbus/rtu_frame.h"
#include "tests/fixtures/modbus_checksum.h"

namespace quenlor {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ReferenceCrc;
using testing::WithCrc;

// Stops at length, so the filler behind the frame's content does not take part in comparisons.
Bytes Wire(const ModbusFrame &frame)
{
    return Bytes(frame.buffer, frame.buffer + frame.length);
}

Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// Feeds `bytes` into a reset frame the way a transaction does, one byte at a
// time, and returns the length at which the frame first reported complete
// (0 if never). The frame is left marked received when it completed.
template <typename Frame> size_t Receive(Frame &frame, const Bytes &bytes)
{
    // Reset also drops the colon of a new ASCII frame; the bytes fed in must supply their own.
    frame.Reset();
    for (uint8_t byte : bytes) {
        frame.buffer[frame.length++] = byte;
        // Asking after each byte shows both a frame that completes too early and one that
        // completes too late. Bytes behind the completing one are not stored.
        if (frame.IsComplete()) {
            frame.received = true;
            return frame.length;
        }
    }
    return 0;
}

// The filler is checked over the whole buffer, since bytes beyond length hold 0xCD and not zero
// until something is stored there.
TEST(RtuFrame, StartsEmptyAndFilled)
{
    ModbusRtuFrame frame;
    EXPECT_EQ(frame.length, 0);
    EXPECT_EQ(frame.dataCount, 0);
    EXPECT_FALSE(frame.received);
    for (uint8_t byte : frame.buffer) {
        ASSERT_EQ(byte, 0xCD);
    }
}

// The checksum is 0xCDC5 and goes out as C5 CD, the reverse of the high-byte-first order of the
// address and quantity words.
TEST(RtuFrame, ReadRequestGetsCrcLowByteFirst)
{
    ModbusRtuFrame frame;
    for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}) {
        frame.AppendByte(b);
    }
    frame.Finish();
    EXPECT_EQ(Wire(frame), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

// Compares two kinds of input: each byte value alone, and a message growing from 1 to 256 bytes,
// where the result also depends on the checksum carried over from the bytes before.
TEST(RtuFrame, TableCrcMatchesBitwiseCrcOnEveryByteValue)
{
    ASSERT_EQ(ReferenceCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xCDC5)
        << "the bitwise reference gives the published vector";
    Bytes all;
    for (int i = 0; i < 256; ++i) {
        Bytes one{static_cast<uint8_t>(i)};
        ASSERT_EQ(ModbusCrc(one.data(), 1), ReferenceCrc(one)) << i;
        // Counting down from 255 gives the growing message other bytes than the single-byte check
        // of the same round.
        all.push_back(static_cast<uint8_t>(255 - i));
        ASSERT_EQ(ModbusCrc(all.data(), all.size()), ReferenceCrc(all)) << i;
    }
}

// Function 0x83 is 0x03 with the top bit set. Address, function, exception code and two checksum
// bytes make five, so the third byte must not be read as a byte count, which would give 2 + 5 = 7.
TEST(RtuFrame, ExceptionResponseIsCompleteAtFiveBytesAndInvalid)
{
    ModbusRtuFrame frame;
    EXPECT_EQ(Receive(frame, {0x01, 0x83, 0x02, 0xC0, 0xF1}), 5u);
    // Shows that the frame is refused for being an exception and not for a wrong checksum.
    EXPECT_EQ(ModbusCrc(frame.buffer, 3), 0xF1C0) << "the test vector's checksum is right";
    EXPECT_FALSE(frame.IsValidResponse());
}

// A byte count of 2 plus address, function, count and two checksum bytes gives 7. The eighth byte
// fed in belongs to no frame and must stay untouched.
TEST(RtuFrame, ReadResponseIsCompleteAtCountPlusFiveAndDecodes)
{
    ModbusRtuFrame frame;
    EXPECT_EQ(Receive(frame, {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33, 0x00}), 7u);
    EXPECT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(frame.GetAddress(), 0x01);
    EXPECT_EQ(frame.GetFunction(), 0x03);
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    // dataCount counts bytes, so one register makes 2.
    EXPECT_EQ(frame.dataCount, 2);
}

struct CompletenessCase {
    uint8_t function;
    uint8_t third;     // byte count for reads
    size_t completeAt; // 0: never
};

void PrintTo(const CompletenessCase &c, std::ostream *out)
{
    *out << "function " << int(c.function) << ", third byte " << int(c.third) << ", complete at "
         << c.completeAt;
}

class RtuCompleteness : public ::testing::TestWithParam<CompletenessCase> {};

// Pads the message with zeros to 40 bytes, well past the longest expected frame of 25, so a result
// of 0 means the function has no known length.
TEST_P(RtuCompleteness, FollowsTheFunctionCode)
{
    const CompletenessCase c = GetParam();
    ModbusRtuFrame frame;
    Bytes bytes{0x01, c.function, c.third};
    bytes.resize(40, 0x00);
    EXPECT_EQ(Receive(frame, bytes), c.completeAt);
}

// Functions 1 to 4, 12, 17, 20 and 21 complete at the third byte plus 5, as in 20 + 5 = 25. The
// others carry a 9 there that must not count: 5, 6, 11, 15 and 16 end at 8, function 7 at 5 and 22
// at 10. Codes with the top bit set end at 5.
INSTANTIATE_TEST_SUITE_P(ByFunction, RtuCompleteness,
                         ::testing::Values(CompletenessCase{1, 1, 6}, CompletenessCase{2, 3, 8},
                                           CompletenessCase{3, 20, 25}, CompletenessCase{4, 0, 5},
                                           CompletenessCase{12, 2, 7}, CompletenessCase{17, 4, 9},
                                           CompletenessCase{20, 1, 6}, CompletenessCase{21, 1, 6},
                                           CompletenessCase{5, 9, 8}, CompletenessCase{6, 9, 8},
                                           CompletenessCase{11, 9, 8}, CompletenessCase{15, 9, 8},
                                           CompletenessCase{16, 9, 8}, CompletenessCase{7, 9, 5},
                                           CompletenessCase{22, 9, 10}, CompletenessCase{8, 9, 0},
                                           CompletenessCase{9, 9, 0}, CompletenessCase{10, 9, 0},
                                           CompletenessCase{13, 9, 0}, CompletenessCase{14, 9, 0},
                                           CompletenessCase{18, 9, 0}, CompletenessCase{19, 9, 0},
                                           CompletenessCase{0, 9, 0}, CompletenessCase{23, 9, 0},
                                           CompletenessCase{0x90, 9, 5},
                                           CompletenessCase{0x81, 0, 5}));

// The read sizes a transaction asks for while `answer` arrives, the line
// handing over at most `chunk` bytes per read; every size must stay within
// the answer, so that nothing after it is taken from the line.
template <typename Frame> std::vector<size_t> AskedSizes(const Bytes &answer, size_t chunk)
{
    Frame frame;
    frame.Reset();
    std::vector<size_t> asked;
    // The second condition ends the loop for a frame that never reports complete; the check after
    // the loop then fails.
    while (!frame.IsComplete() && frame.length < answer.size()) {
        size_t want = frame.BytesWanted();
        EXPECT_GE(want, 1u);
        EXPECT_LE(frame.length + want, answer.size()) << "reads past the answer";
        asked.push_back(want);
        // The third bound keeps the copy inside the answer even when the frame asked for too much,
        // as the expectation above reports that but does not stop the function.
        size_t got = std::min({want, chunk, answer.size() - frame.length});
        std::memcpy(frame.buffer + frame.length, answer.data() + frame.length, got);
        frame.length = static_cast<uint16_t>(frame.length + got);
    }
    EXPECT_TRUE(frame.IsComplete());
    return asked;
}

// With six data bytes the answer is 11 long: 5 are asked for first, then the other 6. In pieces of
// 2 the frame holds 2, 4, 6, 8 and 10 bytes after the reads; it still asks up to 5 at first (3),
// and once the byte count is in, up to 11 (7, 5, 3, 1).
TEST(RtuFrame, BytesWantedStartsWithTheShortestAnswerThenWhatTheHeaderSays)
{
    struct Case {
        Bytes answer;
        size_t chunk;
        std::vector<size_t> asked;
        const char *what;
    };
    const Case cases[] = {
        {WithCrc({0x01, 0x03, 0x06, 1, 2, 3, 4, 5, 6}), 500, {5, 6}, "read"},
        {WithCrc({0x01, 0x83, 0x02}), 500, {5}, "exception"},
        {WithCrc({0x11, 0x05, 0x00, 0x13, 0xFF, 0x00}), 500, {5, 3}, "write echo"},
        {WithCrc({0x01, 0x03, 0x06, 1, 2, 3, 4, 5, 6}), 2, {5, 3, 7, 5, 3, 1}, "in pieces"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AskedSizes<ModbusRtuFrame>(c.answer, c.chunk), c.asked) << c.what;
    }
}

// Function 8 has no length to go by, so asking for more than one byte could wait for bytes that
// never come. A full buffer must give 0, or the next read would write behind it.
TEST(RtuFrame, BytesWantedIsOneForFramesThatNeverCompleteAndZeroWhenFull)
{
    ModbusRtuFrame frame;
    frame.Reset();
    for (uint8_t b : {0x01, 0x08, 0x00, 0x00, 0x00}) {
        frame.buffer[frame.length++] = b;
    }
    EXPECT_EQ(frame.BytesWanted(), 1u);
    frame.length = ModbusFrame::kBufferSize;
    EXPECT_EQ(frame.BytesWanted(), 0u);
}

// Starts from one good answer and changes a single thing at a time, so that each refusal has one
// cause.
TEST(RtuFrame, ChecksAndShapeDecideValidity)
{
    const Bytes good = WithCrc({0x11, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    ModbusRtuFrame frame;
    ASSERT_EQ(Receive(frame, good), good.size());
    EXPECT_TRUE(frame.IsValidResponse());

    frame.received = false;
    EXPECT_FALSE(frame.IsValidResponse()) << "not received";

    // The positions are the address, a data byte and both checksum bytes. The byte count is left
    // out: 4 ^ 1 = 5 would make the frame wait for a tenth byte, and it would never complete.
    for (size_t at : {size_t{0}, size_t{4}, good.size() - 2, good.size() - 1}) {
        Bytes bad = good;
        bad[at] ^= 0x01;
        ASSERT_EQ(Receive(frame, bad), bad.size());
        EXPECT_FALSE(frame.IsValidResponse()) << "corrupted at " << at;
    }
    // A write echo validates on its checksum alone.
    ASSERT_EQ(Receive(frame, WithCrc({0x11, 0x05, 0x00, 0x13, 0xFF, 0x00})), 8u);
    // The third byte of an echo is the high half of an address; reading its 0x00 as a byte count
    // would misjudge the frame.
    EXPECT_TRUE(frame.IsValidResponse());
}

// 0x81 sets bits 0 and 7, and 0x02 in the second byte sets bit 8 + 1 = 9. A set bit reads as
// 0xFFFF, the bit pattern of VARIANT_TRUE, and not as 1.
TEST(RtuFrame, BitsCountFromTheLeastSignificantBitOfEachByte)
{
    ModbusRtuFrame frame;
    ASSERT_GT(Receive(frame, WithCrc({0x01, 0x01, 0x02, 0x81, 0x02})), 0u);
    ASSERT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(frame.GetBit(0), 0xFFFF);
    EXPECT_EQ(frame.GetBit(1), 0);
    EXPECT_EQ(frame.GetBit(7), 0xFFFF);
    EXPECT_EQ(frame.GetBit(8), 0);
    EXPECT_EQ(frame.GetBit(9), 0xFFFF) << "bit 1 of the second byte";
    EXPECT_EQ(frame.GetBit(16), 0) << "beyond the data";
}

// The argument is an offset in data bytes, not registers. Starting at 5 is past the zero and finds
// the F; 6 equals the data length and gives an empty text, as does 400.
TEST(RtuFrame, CharsRunToTheFirstZeroOrTheEndOfTheData)
{
    ModbusRtuFrame frame;
    ASSERT_GT(Receive(frame, WithCrc({0x01, 0x03, 0x06, 'A', 'B', 'C', 'D', 0, 'F'})), 0u);
    EXPECT_EQ(frame.GetChars(0), u"ABCD");
    EXPECT_EQ(frame.GetChars(2), u"CD");
    EXPECT_EQ(frame.GetChars(5), u"F");
    EXPECT_EQ(frame.GetChars(6), u"");
    EXPECT_EQ(frame.GetChars(400), u"");

    ASSERT_GT(Receive(frame, WithCrc({0x01, 0x03, 0x02, 0xE9, 'x'})), 0u);
    // A byte above 0x7F becomes the one character with the same code; it must be neither
    // sign-extended nor taken as the start of a UTF-8 sequence.
    EXPECT_EQ(frame.GetChars(0), u"\u00e9x");
}

TEST(RtuFrame, AccessorsBeyondTheDataReadZero)
{
    ModbusRtuFrame frame;
    ASSERT_GT(Receive(frame, WithCrc({0x01, 0x03, 0x02, 0xAB, 0xCD})), 0u);
    EXPECT_EQ(frame.GetRegister(0), 0xABCD);
    // Register 1 would start right where the checksum stands; its bytes must not come out as a
    // value.
    EXPECT_EQ(frame.GetRegister(1), 0);
    EXPECT_EQ(frame.GetRegister(1000), 0);

    // A truncated frame whose count claims more than it holds.
    frame.Reset();
    // The count claims 255 bytes, but of the seven held five are address, function, count and
    // checksum, which leaves 7 - 5 = 2 data bytes, or one register.
    for (uint8_t b : {0x01, 0x03, 0xFF, 0x12, 0x34, 0x56, 0x78}) {
        frame.buffer[frame.length++] = b;
    }
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    EXPECT_EQ(frame.GetRegister(1), 0) << "the last two bytes are the checksum's place";
    EXPECT_EQ(frame.dataCount, 2);
}

// The first GetRegister makes the frame decode its data. Using the same frame for a second answer
// must not return 0x1234 again.
TEST(RtuFrame, ResetClearsDecodedData)
{
    ModbusRtuFrame frame;
    ASSERT_GT(Receive(frame, WithCrc({0x01, 0x03, 0x02, 0x12, 0x34})), 0u);
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    ASSERT_GT(Receive(frame, WithCrc({0x01, 0x03, 0x02, 0x56, 0x78})), 0u);
    EXPECT_EQ(frame.GetRegister(0), 0x5678);
}

// The length of 1 makes AppendByte write behind the colon.
TEST(AsciiFrame, StartsWithTheColon)
{
    ModbusAsciiFrame frame;
    EXPECT_EQ(frame.length, 1);
    EXPECT_EQ(frame.buffer[0], ':');
}

// The bytes sum to 5, so the LRC is 0x100 - 5 = 0xFB. The length is one colon, six pairs, the LRC
// pair and CR LF: 1 + 12 + 2 + 2 = 17.
TEST(AsciiFrame, ReadRequestIsTheHexTextWithLrcAndCrLf)
{
    ModbusAsciiFrame frame;
    for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}) {
        frame.AppendByte(b);
    }
    frame.Finish();
    EXPECT_EQ(Wire(frame), Text(":010300000001fb\r\n"));
    EXPECT_EQ(frame.length, 17);
}

TEST(AsciiFrame, BytesBecomeLowercasePairsWithLeadingZero)
{
    ModbusAsciiFrame frame;
    frame.AppendByte(0x0A);
    frame.AppendByte(0xFF);
    frame.AppendByte(0x00);
    EXPECT_EQ(Wire(frame), Text(":0aff00"));
}

struct PairCase {
    const char *text;
    uint8_t value;
};

void PrintTo(const PairCase &c, std::ostream *out)
{
    *out << "characters";
    for (const char *p = c.text; *p != '\0'; ++p) {
        *out << " 0x" << std::hex << int(static_cast<unsigned char>(*p)) << std::dec;
    }
    *out << " -> " << int(c.value);
}

class AsciiPairs : public ::testing::TestWithParam<PairCase> {};

// PairAt takes the buffer index of the pair's first character, and index 0 is the colon. Reading
// stops at the first character that is no hex digit: "7g" gives 7, and "g7" gives 0 because
// nothing was read before the g.
TEST_P(AsciiPairs, ReadLikePercentTwoX)
{
    ModbusAsciiFrame frame;
    const PairCase c = GetParam();
    frame.buffer[1] = static_cast<uint8_t>(c.text[0]);
    frame.buffer[2] = static_cast<uint8_t>(c.text[1]);
    EXPECT_EQ(frame.PairAt(1), c.value) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, AsciiPairs,
                         ::testing::Values(PairCase{"00", 0x00}, PairCase{"fb", 0xFB},
                                           PairCase{"FB", 0xFB}, PairCase{"aF", 0xAF},
                                           PairCase{"7g", 0x07}, PairCase{"g7", 0x00},
                                           PairCase{"::", 0x00}, PairCase{"\r\n", 0x00}));

// An LF counts from the tenth character on, whatever stands before it: the nine-character text
// never completes, the ten-character one does. In the last text the LF after eight digits is the
// tenth character, so the rest is not taken.
TEST(AsciiFrame, CompleteOnlyAfterNineCharactersEndingInLf)
{
    ModbusAsciiFrame frame;
    EXPECT_EQ(Receive(frame, Text(":0103\r\n")), 0u);
    EXPECT_EQ(Receive(frame, Text(":010300\r\n")), 0u) << "nine characters";
    EXPECT_EQ(Receive(frame, Text(":0103000\r\n")), 10u);
    EXPECT_EQ(Receive(frame, Text(":01030200\n1234e8\r\n")), 10u) << "an early LF ends it";
}

// The LRC is 0x100 - (0x01 + 0x03 + 0x02 + 0x12 + 0x34) = 0xB4. Bits are counted over the decoded
// bytes and not over the text: bit 10 is bit 2 of 0x34.
TEST(AsciiFrame, ValidResponseDecodesRegistersAndBits)
{
    ModbusAsciiFrame frame;
    const Bytes response = Text(":0103021234b4\r\n");
    ASSERT_EQ(Receive(frame, response), response.size());
    EXPECT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(frame.GetAddress(), 1);
    EXPECT_EQ(frame.GetFunction(), 3);
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    EXPECT_EQ(frame.GetBit(4), 0xFFFF) << "0x12 has bit 4 set";
    EXPECT_EQ(frame.GetBit(8), 0) << "0x34 has bit 0 clear";
    EXPECT_EQ(frame.GetBit(10), 0xFFFF);
}

TEST(AsciiFrame, UppercaseLrcValidatesLikeLowercase)
{
    ModbusAsciiFrame frame;
    ASSERT_GT(Receive(frame, Text(":0103021234B4\r\n")), 0u);
    EXPECT_TRUE(frame.IsValidResponse());
    ASSERT_GT(Receive(frame, Text(":0103021234b4\r\n")), 0u);
    EXPECT_TRUE(frame.IsValidResponse());
}

// Apart from the first, the texts carry a right LRC, so their shape alone must refuse them. The
// exception's is 0x100 - (0x01 + 0x83 + 0x02) = 0x7A. The text without CR already completes at its
// first LF.
TEST(AsciiFrame, BadShapesAreInvalid)
{
    struct Case {
        const char *text;
        const char *why;
    };
    for (const Case &c :
         {Case{":0103021234b5\r\n", "wrong LRC"}, Case{";0103021234b4\r\n", "no colon"},
          Case{":0103021234b4\n\n", "no CR"}, Case{":0183027a\r\n", "exception"}}) {
        ModbusAsciiFrame frame;
        Bytes bytes = Text(c.text);
        ASSERT_GT(Receive(frame, bytes), 0u) << c.why;
        EXPECT_FALSE(frame.IsValidResponse()) << c.why;
    }
    ModbusAsciiFrame frame;
    ASSERT_GT(Receive(frame, Text(":0103021234b4\r\n")), 0u);
    frame.received = false;
    EXPECT_FALSE(frame.IsValidResponse()) << "not received";

    // Seven characters whose pairs sum to their LRC are still too short.
    frame.Reset();
    // Stored by hand, because Receive would never mark so short a text as received.
    for (uint8_t c : Text(":0000\r\n")) {
        frame.buffer[frame.length++] = c;
    }
    frame.received = true;
    EXPECT_FALSE(frame.IsValidResponse());
}

// The sum 0x01 + 0x03 + 0xFF + 0x12 + 0x34 is 0x149, whose low byte gives the LRC 0xB7. The LF
// ends an ASCII frame, so a wrong count does not keep it from completing; the accessors have to
// limit themselves to the two bytes present.
TEST(AsciiFrame, ByteCountLargerThanTheFrameIsCutToTheData)
{
    ModbusAsciiFrame frame;
    // Claims 255 bytes but carries two; the LRC is computed over what is there.
    ASSERT_GT(Receive(frame, Text(":0103ff1234b7\r\n")), 0u);
    EXPECT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    EXPECT_EQ(frame.GetRegister(1), 0);
    EXPECT_EQ(frame.GetChars(0), u"\x12\x34");
    EXPECT_EQ(frame.dataCount, 2);
}

// The shortest answer is an exception: colon, three pairs, LRC pair and CR LF, 1 + 6 + 2 + 2 = 11.
// A read of two data bytes has 15 characters and so asks for 4 more, a write echo has 17 and asks
// for 6.
TEST(AsciiFrame, BytesWantedStartsWithTheShortestAnswerThenWhatTheHeaderSays)
{
    struct Case {
        Bytes answer;
        std::vector<size_t> asked;
        const char *what;
    };
    Bytes noColon = testing::AsciiFrame({0x01, 0x03, 0x02, 0x12, 0x34});
    // Without the colon the header cannot be relied on, so the frame goes on one character at a
    // time although the digits are the same.
    noColon[0] = '?';
    const Case cases[] = {
        {testing::AsciiFrame({0x01, 0x03, 0x02, 0x12, 0x34}), {11, 4}, "read"},
        {testing::AsciiFrame({0x01, 0x83, 0x02}), {11}, "exception"},
        {testing::AsciiFrame({0x11, 0x05, 0x00, 0x13, 0xFF, 0x00}), {11, 6}, "write echo"},
        // No length to go by: from the tenth character on, each may be the LF.
        {testing::AsciiFrame({0x01, 0x08, 0x00, 0x00}), {11, 1, 1}, "diagnostics"},
        {noColon, {11, 1, 1, 1, 1}, "no colon"},
    };
    for (const Case &c : cases) {
        // The piece size of 500 exceeds these answers, so each read gets all it asked for.
        EXPECT_EQ(AskedSizes<ModbusAsciiFrame>(c.answer, 500), c.asked) << c.what;
    }
    ModbusAsciiFrame frame;
    frame.length = ModbusFrame::kBufferSize;
    EXPECT_EQ(frame.BytesWanted(), 0u);
}

} // namespace
} // namespace quenlor
