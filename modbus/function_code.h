// The Modbus function codes the master knows by number: the ones it sends
// (1 to 6 and 16) and the others whose answers it must recognise to tell
// where a frame ends. An answer with kExceptionBit set in its function code
// is the slave's refusal of the request with that code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlor {

enum class FunctionCode : uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    ReadExceptionStatus = 7,
    Diagnostics = 8,
    GetCommEventCounter = 11,
    GetCommEventLog = 12,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
    ReportServerId = 17,
    ReadFileRecord = 20,
    WriteFileRecord = 21,
    MaskWriteRegister = 22,
};

constexpr uint8_t kExceptionBit = 0x80;

constexpr uint8_t Code(FunctionCode function)
{
    return static_cast<uint8_t>(function);
}

// The length of a whole answer in RTU framing (CRC included) that starts
// with `function` and has `third` as its third byte (the byte count of the
// answers that carry one); 0 for a function code whose answers carry no
// length the master can know.
size_t RtuAnswerLength(uint8_t function, uint8_t third);

} // namespace quenlor
