/*
 * Saves the request's first six bytes, transacts, then checks the answer against them.
 */
#include "modbus/exchange.h"

#include "modbus/answer_check.h"
#include "modbus/serial_port.h"

namespace quenlor {

bool Exchange(OPort &port, ModbusFrame &frame)
{
    uint8_t request[6];
    for (size_t i = 0; i < 6; ++i) {
        request[i] = frame.MessageByte(i);
    }
    // Measured before the answer overwrites the request; a shorter request is still sent, but
    // fails.
    const bool whole = frame.MessageSize() >= 6;
    Transact(port, frame);
    if (whole && Answers(request, frame)) {
        return true;
    }
    PurgeInput(port);
    return false;
}

} // namespace quenlor
