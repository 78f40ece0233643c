#include "modbus/rtu_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "modbus/function_code.h"

namespace quenlor {

namespace {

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

} // namespace

uint16_t ModbusCrc(const uint8_t *bytes, size_t size)
{
    uint8_t first = 0xFF;
    uint8_t second = 0xFF;
    for (size_t i = 0; i < size; ++i) {
        uint8_t index = bytes[i] ^ first;
        first = second ^ kCrc.high[index];
        second = kCrc.low[index];
    }
    return static_cast<uint16_t>(second << 8 | first);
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
    const uint8_t function = buffer[1];
    if (function & kExceptionBit) {
        return 5;
    }
    using enum FunctionCode;
    switch (static_cast<FunctionCode>(function)) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters:
    case GetCommEventLog:
    case ReportServerId:
    case ReadFileRecord:
    case WriteFileRecord:
        // Address, function, byte count, the data and the CRC.
        return static_cast<size_t>(buffer[2]) + 5;
    case WriteSingleCoil:
    case WriteSingleRegister:
    case GetCommEventCounter:
    case WriteMultipleCoils:
    case WriteMultipleRegisters:
        return 8;
    case ReadExceptionStatus:
        return 5;
    case MaskWriteRegister:
        return 10;
    default:
        // Diagnostics and the rest carry no length the master can know.
        return 0;
    }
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
    size_t room = kBufferSize - length;
    // No frame of any function code is complete below 5 bytes; the first byte
    // is read alone so that a silent line costs a single read wait.
    size_t want = 1;
    if (length >= 1 && length < 3) {
        want = 5 - length;
    } else if (length >= 3) {
        size_t complete = CompleteLength();
        want = complete > length ? complete - length : 1;
    }
    return std::min(want, room);
}

bool ModbusRtuFrame::IsValidResponse()
{
    if (!received || length < 4 || (buffer[1] & kExceptionBit)) {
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
