#include "modbus/answer_check.h"

#include "modbus/function_code.h"

namespace quenlor {

namespace {

// The data bytes that a read of `quantity` coils or registers answers with;
// 0 for a function code that is no read.
size_t ReadAnswerBytes(uint8_t function, size_t quantity)
{
    switch (static_cast<FunctionCode>(function)) {
    case FunctionCode::ReadCoils:
    case FunctionCode::ReadDiscreteInputs:
        return (quantity + 7) / 8;
    case FunctionCode::ReadHoldingRegisters:
    case FunctionCode::ReadInputRegisters:
        return 2 * quantity;
    default:
        return 0;
    }
}

} // namespace

bool Answers(const uint8_t (&request)[6], ModbusFrame &answer)
{
    const uint8_t function = request[1];
    if (!answer.IsValidResponse() || answer.GetAddress() != request[0] ||
        answer.GetFunction() != function) {
        return false;
    }
    switch (static_cast<FunctionCode>(function)) {
    case FunctionCode::WriteSingleCoil:
    case FunctionCode::WriteSingleRegister:
    case FunctionCode::WriteMultipleRegisters:
        // The echo: address and value, or address and quantity written.
        if (answer.MessageSize() != 6) {
            return false;
        }
        for (size_t i = 2; i < 6; ++i) {
            if (answer.MessageByte(i) != request[i]) {
                return false;
            }
        }
        return true;
    default:
        break;
    }
    const size_t quantity = static_cast<size_t>(request[4] << 8 | request[5]);
    const size_t bytes = ReadAnswerBytes(function, quantity);
    if (bytes == 0 || bytes > 0xFF) {
        return false;
    }
    return answer.MessageByte(2) == bytes && answer.MessageSize() == 3 + bytes;
}

} // namespace quenlor
