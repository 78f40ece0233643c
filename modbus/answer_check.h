// Answers: whether an answer read back into a frame is the answer to a
// given request, checked before any value is taken from it: a whole, valid
// frame (checksum right, no exception), the slave address and the function
// code of the request, for reads the byte count that the quantity asked for
// implies, and for writes the echo of address and value or quantity. Modbus
// answers carry no transaction number, so these checks are what keeps a
// late, doubled or foreign answer from being taken for the current one.
//
// A pure function of its arguments; the frame is the caller's.
#pragma once

#include <cstdint>

#include "modbus/modbus_frame.h"

namespace quenlor {

// Whether `answer` (received and valid or not) is the answer to the request
// whose message starts with the six bytes `request` (slave address,
// function code, address, quantity or value, high bytes first).
bool Answers(const uint8_t (&request)[6], ModbusFrame &answer);

} // namespace quenlor
