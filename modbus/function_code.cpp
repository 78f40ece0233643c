#include "modbus/function_code.h"

namespace quenlor {

size_t RtuAnswerLength(uint8_t function, uint8_t third)
{
    if (function & kExceptionBit) {
        return 5;
    }
    using enum FunctionCode;
    switch (static_cast<FunctionCode>(function)) {
    case ReadCoils:
    case ReadDiscreteInputs:
    case ReadHoldingRegisters:
    case ReadInputRegisters:
    case GetCommEventLog:
    case ReportServerId:
    case ReadFileRecord:
    case WriteFileRecord:
        // Address, function, byte count, the data and the CRC.
        return static_cast<size_t>(third) + 5;
    case WriteSingleCoil:
    case WriteSingleRegister:
    case GetCommEventCounter:
    case WriteMultipleCoils:
    case WriteMultipleRegisters:
        return 8;
    case ReadExceptionStatus:
        return 5;
    case MaskWriteRegister:
        return 10;
    default:
        // Diagnostics and the rest carry no length the master can know.
        return 0;
    }
}

} // namespace quenlor
