// Answers: whether an answer read back into a frame is the answer to a
// given request, checked before any value is taken from it: a whole, valid
// frame (checksum right, no exception), the slave address and the function
// code of the request, for reads the byte count that the quantity asked for
// implies, and for writes the echo of address and value or quantity. Modbus
// answers carry no transaction number, so these checks are what keeps a
// late, doubled or foreign answer from being taken for the current one.
//
// Pure functions of their arguments; the frame is the caller's.
#pragma once

#include <cstdint>

#include "modbus/modbus_frame.h"
#include "tagdb/device_health.h"

namespace quenlor {

// Whether `answer` (received and valid or not) is the answer to the request
// whose message starts with the six bytes `request` (slave address,
// function code, address, quantity or value, high bytes first).
bool Answers(const uint8_t (&request)[6], ModbusFrame &answer);

// Why `answer` is not the answer to `request`, or FailureCause::None when
// it is: Timeout when nothing came, ShortAnswer for an incomplete frame or
// one of the wrong size, Checksum for a whole frame whose checksum is
// wrong, Exception (with its code in `exceptionCode`) for the slave's
// exception response to this request, WrongAnswer for the answer of
// another slave or function or a write echo that differs.
FailureCause CheckAnswer(const uint8_t (&request)[6], ModbusFrame &answer,
                         uint8_t &exceptionCode);

} // namespace quenlor
