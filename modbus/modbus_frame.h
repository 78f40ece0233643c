// ModbusFrame: one Modbus message on a serial line, request first, then the
// response that the port's transaction reads back into the same object.
//
// The two framings (ModbusRtuFrame: raw bytes with CRC-16; ModbusAsciiFrame:
// ':' + hex pairs + LRC + CR LF) share this base. They supply what differs:
// building a request, completeness, validity, how much to read next and the
// message bytes inside the framing; the data accessors are the same for
// both. `buffer` holds the frame exactly as on the wire; the response data
// is decoded from it lazily, on the first use of an accessor, into `data`.
// Accessors never read outside the received data: bits and registers beyond
// it read as 0 and GetChars stops at its end, whatever the frame claims.
//
// A frame belongs to the one transaction that made it and is not shared;
// it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/com_types.h"

namespace quenlor {

class ModbusFrame {
public:
    static constexpr size_t kBufferSize = 500;
    static constexpr uint8_t kFill = 0xCD;

    ModbusFrame();
    // Virtual (unlike the Windows CE layout of this class), so that the poll and write
    // operations may own a frame through its base safely.
    virtual ~ModbusFrame();
    ModbusFrame(const ModbusFrame &) = delete;
    ModbusFrame &operator=(const ModbusFrame &) = delete;

    virtual bool IsValidResponse() = 0;
    // A whole received frame whose framing and checksum are right, an
    // exception response included. A framing without a checksum of its own
    // keeps this default.
    virtual bool IsIntact() { return IsValidResponse(); }
    virtual void AppendByte(uint8_t byte) = 0;
    virtual void Finish() = 0;
    virtual bool IsComplete() = 0;

    // How many more bytes the line may deliver before IsComplete could turn
    // true (at least 1, at most the room left in `buffer`; 0 when full), so
    // that a transaction never reads past the end of a complete frame. The
    // first read asks for the shortest whole answer, later ones for what
    // the answer's header says is still missing.
    virtual size_t BytesWanted() const = 0;

    // The message inside the framing, from the slave address to the last
    // data byte, without the checksum: its byte `index` (0 beyond the
    // buffer) and its size (0 for a frame too short or malformed to hold
    // one).
    virtual uint8_t MessageByte(size_t index) const = 0;
    virtual size_t MessageSize() const = 0;

    uint8_t GetAddress() const { return MessageByte(0); }
    uint8_t GetFunction() const { return MessageByte(1); }

    // Empties the frame to receive a response.
    void Reset();

    // The response data, the same in both framings once decoded, and
    // bounds-checked; inline, since a poll reads every register of every
    // answer through them. GetBit gives 0xFFFF for a set bit.
    uint16_t GetBit(size_t index)
    {
        EnsureDecoded();
        size_t byte = index / 8;
        if (byte >= dataCount) {
            return 0;
        }
        return (data[byte] >> (index % 8)) & 1 ? 0xFFFF : 0;
    }
    uint16_t GetRegister(size_t index)
    {
        EnsureDecoded();
        if (index >= dataCount / 2u) {
            return 0;
        }
        return static_cast<uint16_t>(data[2 * index] << 8 | data[2 * index + 1]);
    }
    // The characters of the data bytes from `offset` up to the first zero
    // byte or the end of the data.
    std::u16string GetChars(size_t offset);

    // The number of response data bytes, decoding them if not yet done.
    uint16_t DecodedCount()
    {
        EnsureDecoded();
        return dataCount;
    }

    uint8_t buffer[kBufferSize];
    std::unique_ptr<uint8_t[]> data;
    uint16_t dataCount = 0;
    uint16_t length = 0;
    FILETIME timestamp{};
    bool received = false;

protected:
    // Fills `data` and `dataCount` from `buffer`.
    virtual void Decode() = 0;
    void EnsureDecoded()
    {
        if (!decoded_) {
            Decode();
            decoded_ = true;
        }
    }
    bool decoded_ = false;
};

} // namespace quenlor
