// The body shared by the response fuzzers: receive arbitrary bytes into a
// frame as a transaction does, then ask everything a caller may ask. The
// first input byte chooses between that and filling the buffer directly
// (any length, any contents, received or not), so that the accessors also
// meet states that no transaction produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modbus/answer_check.h"
#include "modbus/modbus_frame.h"

namespace quenlor {

inline void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

inline void Receive(ModbusFrame &frame, const uint8_t *data, size_t size)
{
    frame.Reset();
    size_t at = 0;
    while (!frame.IsComplete()) {
        size_t want = frame.BytesWanted();
        Check(frame.length + want <= ModbusFrame::kBufferSize);
        if (want == 0 || at == size) {
            return;
        }
        size_t got = want < size - at ? want : size - at;
        std::memcpy(frame.buffer + frame.length, data + at, got);
        frame.length = static_cast<uint16_t>(frame.length + got);
        at += got;
    }
    frame.received = true;
}

inline void Fill(ModbusFrame &frame, const uint8_t *data, size_t size)
{
    frame.Reset();
    if (size < 3) {
        return;
    }
    frame.received = data[0] & 1;
    size_t length = (data[1] | data[2] << 8) % (ModbusFrame::kBufferSize + 1);
    data += 3;
    size -= 3;
    if (length > size) {
        length = size;
    }
    std::memcpy(frame.buffer, data, length);
    frame.length = static_cast<uint16_t>(length);
}

inline void Probe(ModbusFrame &frame)
{
    bool valid = frame.IsValidResponse();
    (void)frame.GetAddress();
    (void)frame.GetFunction();
    const size_t count = frame.DecodedCount();
    Check(count <= frame.length);
    // Every index near the ends of the data, a stride through the middle.
    auto indices = [](size_t end, auto &&visit) {
        for (size_t i = 0; i < end + 16; i += (i < 16 || i + 16 >= end) ? 1 : 7) {
            visit(i);
        }
        visit(SIZE_MAX / 16);
    };
    indices(8 * count, [&](size_t i) {
        uint16_t bit = frame.GetBit(i);
        Check(bit == 0 || bit == 0xFFFF);
        Check(i < 8 * count || bit == 0);
    });
    indices(count / 2, [&](size_t i) { Check(i < count / 2 || frame.GetRegister(i) == 0); });
    indices(count, [&](size_t k) {
        size_t chars = frame.GetChars(k).size();
        Check(k < count ? chars <= count - k : chars == 0);
    });
    Check(frame.IsValidResponse() == valid);

    Check(frame.MessageSize() <= frame.length);
    // Checked against the request it claims to answer (and one it cannot):
    // only a valid frame can pass.
    uint8_t request[6];
    for (size_t i = 0; i < 6; ++i) {
        request[i] = frame.MessageByte(i);
    }
    if (Answers(request, frame)) {
        Check(valid);
    }
    request[0] = static_cast<uint8_t>(request[0] + 1);
    Check(!Answers(request, frame));
}

template <typename Frame> int FuzzResponse(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    Frame frame;
    if (data[0] & 0x80) {
        Fill(frame, data + 1, size - 1);
    } else {
        Receive(frame, data + 1, size - 1);
    }
    Probe(frame);
    return 0;
}

} // namespace quenlor
