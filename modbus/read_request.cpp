#include "modbus/framing.h"
#include "modbus/function_code.h"
#include "modbus/poll.h"

namespace quenlor {

namespace {

int ReadFunction(uint32_t registerType)
{
    switch (registerType) {
    case kCoilInput:
        return Code(FunctionCode::ReadDiscreteInputs);
    case kCoilOutput:
        return Code(FunctionCode::ReadCoils);
    case kRegInput:
        return Code(FunctionCode::ReadInputRegisters);
    case kRegOutput:
        return Code(FunctionCode::ReadHoldingRegisters);
    default:
        return -1;
    }
}

} // namespace

std::unique_ptr<ModbusFrame> BuildReadRequest(ODevice &device, const OModbusTag &first,
                                              uint16_t count)
{
    int function = ReadFunction(first.registerType);
    if (function < 0 || !device.params.port) {
        return nullptr;
    }
    std::unique_ptr<ModbusFrame> frame = NewFrame(*device.params.port);
    frame->AppendByte(device.params.address);
    frame->AppendByte(static_cast<uint8_t>(function));
    frame->AppendByte(static_cast<uint8_t>(first.address >> 8));
    frame->AppendByte(static_cast<uint8_t>(first.address & 0xFF));
    frame->AppendByte(static_cast<uint8_t>(count >> 8));
    frame->AppendByte(static_cast<uint8_t>(count & 0xFF));
    frame->Finish();
    return frame;
}

} // namespace quenlor
