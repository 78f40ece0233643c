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
    uint8_t exceptionCode = 0;
    return CheckAnswer(request, answer, exceptionCode) == FailureCause::None;
}

FailureCause CheckAnswer(const uint8_t (&request)[6], ModbusFrame &answer, uint8_t &exceptionCode)
{
    exceptionCode = 0;
    if (!answer.received) {
        return answer.length == 0 ? FailureCause::Timeout : FailureCause::ShortAnswer;
    }
    if (!answer.IsIntact()) {
        return FailureCause::Checksum;
    }
    const uint8_t function = request[1];
    if (answer.GetAddress() != request[0]) {
        return FailureCause::WrongAnswer;
    }
    if (answer.GetFunction() == (function | kExceptionBit)) {
        if (answer.MessageSize() != 3) {
            return FailureCause::ShortAnswer;
        }
        exceptionCode = answer.MessageByte(2);
        return FailureCause::Exception;
    }
    // Intact and not an exception: the function code is all that is left
    // of a valid response, so its checksum is not computed again.
    if (answer.GetFunction() != function) {
        return FailureCause::WrongAnswer;
    }
    switch (static_cast<FunctionCode>(function)) {
    case FunctionCode::WriteSingleCoil:
    case FunctionCode::WriteSingleRegister:
    case FunctionCode::WriteMultipleRegisters:
        // The echo: address and value, or address and quantity written.
        if (answer.MessageSize() != 6) {
            return FailureCause::ShortAnswer;
        }
        for (size_t i = 2; i < 6; ++i) {
            if (answer.MessageByte(i) != request[i]) {
                return FailureCause::WrongAnswer;
            }
        }
        return FailureCause::None;
    default:
        break;
    }
    const size_t quantity = static_cast<size_t>(request[4] << 8 | request[5]);
    const size_t bytes = ReadAnswerBytes(function, quantity);
    if (bytes == 0 || bytes > 0xFF) {
        return FailureCause::WrongAnswer;
    }
    if (answer.MessageByte(2) != bytes || answer.MessageSize() != 3 + bytes) {
        return FailureCause::ShortAnswer;
    }
    return FailureCause::None;
}

} // namespace quenlor
