// ModbusRtuFrame: RTU framing, the message bytes followed by the CRC-16
// (low-order byte first). Completeness is judged from the function code and,
// for reads, the byte count, as the Modbus serial line rules give them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modbus/modbus_frame.h"

namespace quenlor {

// The Modbus CRC-16 of `size` bytes as the two bytes sent on the line, the
// first in the low-order half of the result.
uint16_t ModbusCrc(const uint8_t *bytes, size_t size);

class ModbusRtuFrame final : public ModbusFrame {
public:
    ModbusRtuFrame() = default;

    bool IsValidResponse() override;
    bool IsIntact() override;
    void AppendByte(uint8_t byte) override;
    void Finish() override;
    bool IsComplete() override;
    size_t BytesWanted() const override;
    uint8_t MessageByte(size_t index) const override
    {
        return index < kBufferSize ? buffer[index] : 0;
    }
    size_t MessageSize() const override { return length > 2 ? length - 2u : 0; }

private:
    void Decode() override;
    // The length at which the frame is complete; 0 if it never is.
    size_t CompleteLength() const;
};

} // namespace quenlor
