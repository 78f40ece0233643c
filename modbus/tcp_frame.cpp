#include "modbus/tcp_frame.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "modbus/function_code.h"

namespace quenlor {

namespace {

// The header, the unit identifier, the function code and one byte more: an
// exception answer, the shortest there is.
constexpr size_t kShortestAnswer = 9;
// An RTU answer has the address and the CRC around its message; a Modbus
// TCP answer the six header bytes and the unit identifier instead.
constexpr size_t kTcpOverRtu = ModbusTcpFrame::kHeaderSize + 1 - 3;

std::atomic<uint16_t> nextTransactionId{1};

uint16_t Word(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

} // namespace

ModbusTcpFrame::ModbusTcpFrame()
{
    length = kHeaderSize;
}

void ModbusTcpFrame::AppendByte(uint8_t byte)
{
    if (length < kBufferSize) {
        buffer[length++] = byte;
    }
}

void ModbusTcpFrame::Finish()
{
    transactionId_ = nextTransactionId.fetch_add(1, std::memory_order_relaxed);
    const size_t following = length - kHeaderSize;
    buffer[0] = static_cast<uint8_t>(transactionId_ >> 8);
    buffer[1] = static_cast<uint8_t>(transactionId_ & 0xFF);
    buffer[2] = 0;
    buffer[3] = 0;
    buffer[4] = static_cast<uint8_t>(following >> 8);
    buffer[5] = static_cast<uint8_t>(following & 0xFF);
}

size_t ModbusTcpFrame::CompleteLength() const
{
    if (size_t rtu = RtuAnswerLength(buffer[7], buffer[8])) {
        return rtu + kTcpOverRtu;
    }
    // The answer carries no length of its own: the header's tells it, if
    // there is room for what it claims.
    const size_t following = Word(buffer + 4);
    if (following < 2 || following > kBufferSize - kHeaderSize) {
        return 0;
    }
    return kHeaderSize + following;
}

bool ModbusTcpFrame::IsComplete()
{
    return length >= kShortestAnswer && length == CompleteLength();
}

size_t ModbusTcpFrame::BytesWanted() const
{
    const size_t room = kBufferSize - length;
    size_t want = kShortestAnswer - std::min<size_t>(length, kShortestAnswer - 1);
    if (length >= kShortestAnswer) {
        size_t complete = CompleteLength();
        want = complete > length ? complete - length : 1;
    }
    return std::min(want, room);
}

bool ModbusTcpFrame::IsIntact()
{
    // What a checksum tells of a serial frame: whole, consistent, and the
    // answer to this transaction.
    return received && length >= kShortestAnswer && Word(buffer) == transactionId_ &&
           Word(buffer + 2) == 0 && Word(buffer + 4) == length - kHeaderSize;
}

bool ModbusTcpFrame::IsValidResponse()
{
    return IsIntact() && !(buffer[7] & kExceptionBit);
}

void ModbusTcpFrame::Decode()
{
    // The byte count is trusted only as far as the frame goes.
    size_t available = length > kShortestAnswer ? length - kShortestAnswer : 0;
    dataCount = static_cast<uint16_t>(std::min<size_t>(buffer[8], available));
    data = std::make_unique<uint8_t[]>(dataCount ? dataCount : 1);
    std::memcpy(data.get(), buffer + kShortestAnswer, dataCount);
}

} // namespace quenlor
