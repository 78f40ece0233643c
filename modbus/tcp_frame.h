// ModbusTcpFrame: Modbus TCP framing. Each message starts with the MBAP
// header: transaction identifier (2 bytes), protocol identifier (2, always
// 0), length (2: the bytes that follow it) and unit identifier (1, the
// device's slave address, which is therefore the message's first byte like
// the address of a serial frame); then the function code and the data. No
// checksum: TCP carries the bytes intact.
//
// Finish gives each request the next transaction identifier of the process
// and the frame keeps it across the Reset that starts the answer, which is
// valid only with the same identifier: an answer with another is the answer
// of another request. Completeness is judged from the function code, as in
// RTU, and from the header's length for function codes whose answers carry
// no length of their own.
//
// A frame belongs to one transaction and is not thread-safe; the counter of
// transaction identifiers is atomic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modbus/modbus_frame.h"

namespace quenlor {

class ModbusTcpFrame final : public ModbusFrame {
public:
    // Transaction, protocol and length fields before the unit identifier.
    static constexpr size_t kHeaderSize = 6;

    ModbusTcpFrame();

    bool IsValidResponse() override;
    bool IsIntact() override;
    void AppendByte(uint8_t byte) override;
    void Finish() override;
    bool IsComplete() override;
    size_t BytesWanted() const override;
    uint8_t MessageByte(size_t index) const override
    {
        return index < kBufferSize - kHeaderSize ? buffer[kHeaderSize + index] : 0;
    }
    size_t MessageSize() const override { return length > kHeaderSize ? length - kHeaderSize : 0; }

    // The identifier that Finish gave the request (0 before).
    uint16_t TransactionId() const { return transactionId_; }

private:
    void Decode() override;
    size_t CompleteLength() const;

    uint16_t transactionId_ = 0;
};

} // namespace quenlor
