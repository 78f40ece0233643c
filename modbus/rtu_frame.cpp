#include "modbus/rtu_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "modbus/function_code.h"

namespace quenlor {

namespace {

constexpr size_t kShortestAnswer = 5;

// The two byte tables published for Modbus over serial line. Entry i is
// the reflected CRC-16 (polynomial 0xA001) of the byte i, split into its
// halves: the "high" table holds the low-order half, the "low" table the
// high-order half, which is how the published tables are laid out.
struct CrcTables {
    std::array<uint8_t, 256> high{};
    std::array<uint8_t, 256> low{};
};

constexpr CrcTables MakeCrcTables()
{
    CrcTables tables;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        tables.high[i] = static_cast<uint8_t>(crc & 0xFF);
        tables.low[i] = static_cast<uint8_t>(crc >> 8);
    }
    return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();
static_assert(kCrc.high[0] == 0x00 && kCrc.high[1] == 0xC1 && kCrc.high[2] == 0x81 &&
              kCrc.high[3] == 0x40 && kCrc.high[255] == 0x40);
static_assert(kCrc.low[0] == 0x00 && kCrc.low[1] == 0xC0 && kCrc.low[2] == 0xC1 &&
              kCrc.low[3] == 0x01 && kCrc.low[255] == 0x40);

// The same CRC as 16-bit entries (the low-order half in the low byte), for
// four bytes at a time: slice[k][i] is the CRC that byte i leaves after k
// more zero bytes. A read answer is over 200 bytes and its CRC is checked
// on every poll.
using CrcSlices = std::array<std::array<uint16_t, 256>, 4>;

constexpr CrcSlices MakeCrcSlices()
{
    CrcSlices slices{};
    for (unsigned i = 0; i < 256; ++i) {
        slices[0][i] = static_cast<uint16_t>(kCrc.low[i] << 8 | kCrc.high[i]);
    }
    for (size_t k = 1; k < slices.size(); ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t before = slices[k - 1][i];
            slices[k][i] = static_cast<uint16_t>(before >> 8 ^ slices[0][before & 0xFF]);
        }
    }
    return slices;
}

constexpr CrcSlices kCrcSlices = MakeCrcSlices();

} // namespace

uint16_t ModbusCrc(const uint8_t *bytes, size_t size)
{
    const auto &t = kCrcSlices;
    unsigned crc = 0xFFFF;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const unsigned x = crc ^ (bytes[i] | unsigned{bytes[i + 1]} << 8);
        crc = t[3][x & 0xFF] ^ t[2][x >> 8] ^ t[1][bytes[i + 2]] ^ t[0][bytes[i + 3]];
    }
    for (; i < size; ++i) {
        crc = crc >> 8 ^ t[0][(crc ^ bytes[i]) & 0xFF];
    }
    return static_cast<uint16_t>(crc);
}

void ModbusRtuFrame::AppendByte(uint8_t byte)
{
    if (length < kBufferSize) {
        buffer[length++] = byte;
    }
}

void ModbusRtuFrame::Finish()
{
    uint16_t crc = ModbusCrc(buffer, length);
    AppendByte(static_cast<uint8_t>(crc & 0xFF));
    AppendByte(static_cast<uint8_t>(crc >> 8));
}

size_t ModbusRtuFrame::CompleteLength() const
{
    return RtuAnswerLength(buffer[1], buffer[2]);
}

bool ModbusRtuFrame::IsComplete()
{
    if (length < 4) {
        return false;
    }
    return length == CompleteLength();
}

size_t ModbusRtuFrame::BytesWanted() const
{
    const size_t room = kBufferSize - length;
    // No answer is whole below 5 bytes (an exception answer is 5), so the
    // first read asks for 5; from the third byte on the header tells the
    // length, or, for a function code that carries none, one byte at a time.
    size_t want = kShortestAnswer - std::min<size_t>(length, kShortestAnswer - 1);
    if (length >= 3) {
        size_t complete = CompleteLength();
        want = complete > length ? complete - length : 1;
    }
    return std::min(want, room);
}

bool ModbusRtuFrame::IsValidResponse()
{
    return IsIntact() && !(buffer[1] & kExceptionBit);
}

bool ModbusRtuFrame::IsIntact()
{
    if (!received || length < 4) {
        return false;
    }
    uint16_t crc = ModbusCrc(buffer, length - 2u);
    return buffer[length - 2] == (crc & 0xFF) && buffer[length - 1] == (crc >> 8);
}

void ModbusRtuFrame::Decode()
{
    // The byte count is trusted only as far as the bytes before the CRC go.
    size_t available = length > 5 ? length - 5u : 0;
    dataCount = static_cast<uint16_t>(std::min<size_t>(buffer[2], available));
    data = std::make_unique<uint8_t[]>(dataCount ? dataCount : 1);
    std::memcpy(data.get(), buffer + 3, dataCount);
}

} // namespace quenlor
