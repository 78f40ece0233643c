#include "modbus/ascii_frame.h"

#include <algorithm>

#include "common/text.h"
#include "modbus/function_code.h"

namespace quenlor {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Characters of the smallest frame that can be complete: more than 9.
constexpr size_t kShortestComplete = 10;
// Characters of the shortest whole answer, an exception answer: ':', three
// bytes as pairs, the LRC, CR and LF.
constexpr size_t kShortestAnswer = 11;
// Characters up to and including the byte count (or third byte) pair.
constexpr size_t kHeaderChars = 7;

} // namespace

ModbusAsciiFrame::ModbusAsciiFrame()
{
    buffer[0] = ':';
    length = 1;
}

uint8_t ModbusAsciiFrame::PairAt(size_t at) const
{
    if (at >= kBufferSize) {
        return 0;
    }
    int high = HexDigitValue(buffer[at]);
    if (high < 0) {
        return 0;
    }
    int low = at + 1 < kBufferSize ? HexDigitValue(buffer[at + 1]) : -1;
    return static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
}

void ModbusAsciiFrame::AppendByte(uint8_t byte)
{
    if (length + 2u > kBufferSize) {
        return;
    }
    buffer[length++] = static_cast<uint8_t>(kHexDigits[byte >> 4]);
    buffer[length++] = static_cast<uint8_t>(kHexDigits[byte & 0x0F]);
}

void ModbusAsciiFrame::Finish()
{
    uint8_t sum = 0;
    for (size_t at = 1; at + 1 < length; at += 2) {
        sum = static_cast<uint8_t>(sum + PairAt(at));
    }
    AppendByte(static_cast<uint8_t>(-sum));
    if (length + 2u <= kBufferSize) {
        buffer[length++] = '\r';
        buffer[length++] = '\n';
    }
}

bool ModbusAsciiFrame::IsComplete()
{
    return length >= kShortestComplete && buffer[length - 1] == '\n';
}

size_t ModbusAsciiFrame::BytesWanted() const
{
    const size_t room = kBufferSize - length;
    size_t want = 1;
    if (length < kHeaderChars) {
        // No answer is shorter than an exception answer, so the first read
        // asks for that many characters.
        want = kShortestAnswer - length;
    } else if (buffer[0] == ':') {
        // The header gives the length as in RTU: two characters per byte of
        // the RTU frame without its CRC, and ':', the LRC, CR and LF.
        size_t rtu = RtuAnswerLength(PairAt(3), PairAt(5));
        size_t whole = rtu ? 2 * rtu + 1 : 0;
        if (whole > length) {
            want = whole - length;
        }
    }
    // Otherwise (no ':' in front, a function code of unknown length, or a
    // header that claims less than is there) every character from the tenth
    // on may be the LF that ends the frame, so they are read one at a time.
    if (length + want < kShortestComplete) {
        want = kShortestComplete - length;
    }
    return std::min(want, room);
}

bool ModbusAsciiFrame::IsValidResponse()
{
    return IsIntact() && !(PairAt(3) & kExceptionBit);
}

bool ModbusAsciiFrame::IsIntact()
{
    size_t n = length;
    if (!received || n < 9 || buffer[0] != ':' || buffer[n - 2] != '\r' || buffer[n - 1] != '\n') {
        return false;
    }
    uint8_t sum = 0;
    for (size_t at = 1; at < n - 4; at += 2) {
        sum = static_cast<uint8_t>(sum + PairAt(at));
    }
    return PairAt(n - 4) == static_cast<uint8_t>(-sum);
}

void ModbusAsciiFrame::Decode()
{
    // Pairs of data lie between the byte count (characters 5-6) and the LRC
    // and CR LF at the end; a count that claims more is cut to what is there.
    size_t available = length >= 11 ? (length - 11u) / 2 : 0;
    dataCount = static_cast<uint16_t>(std::min<size_t>(PairAt(5), available));
    data = std::make_unique<uint8_t[]>(dataCount ? dataCount : 1);
    for (size_t i = 0; i < dataCount; ++i) {
        data[i] = PairAt(7 + 2 * i);
    }
}

} // namespace quenlor
