// ModbusAsciiFrame: ASCII framing, ':' then every byte as two hexadecimal
// characters (written lowercase, read in either case), the LRC as a pair,
// then CR LF. The response stays in character form in `buffer`; its pairs
// are read on demand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modbus/modbus_frame.h"

namespace quenlor {

class ModbusAsciiFrame final : public ModbusFrame {
public:
    ModbusAsciiFrame();

    bool IsValidResponse() override;
    bool IsIntact() override;
    void AppendByte(uint8_t byte) override;
    void Finish() override;
    bool IsComplete() override;
    size_t BytesWanted() const override;
    uint8_t MessageByte(size_t index) const override { return PairAt(1 + 2 * index); }
    // ':', two characters per byte, two of LRC, CR and LF.
    size_t MessageSize() const override
    {
        return length > 5 && (length - 5u) % 2 == 0 ? (length - 5u) / 2 : 0;
    }

    // The value of the hex pair at characters `at` and `at`+1, read as
    // "%2x" does (a pair that does not start with a digit reads as 0).
    uint8_t PairAt(size_t at) const;

private:
    void Decode() override;
};

} // namespace quenlor
