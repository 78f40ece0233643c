// Exchange: one request and its answer on a port, as the poll and the writes
// run them. The port's transaction sends the request and reads the answer;
// then the answer is checked against the request before anything is taken
// from it: a whole, valid frame (checksum right, no exception), the slave
// address and the function code of the request, for reads the byte count
// that the quantity asked for implies, and for writes the echo of address
// and value or quantity. Modbus answers carry no transaction number, so
// these checks are what keeps a late, doubled or foreign answer from being
// taken for the current one. After a failed exchange the line's input is
// purged, so that what else the slave sent cannot spoil the next one.
//
// Runs under the port's lock like Transact; call with tagLock held.
#pragma once

#include "modbus/modbus_frame.h"
#include "tagdb/port.h"

namespace quenlor {

// Whether `answer` (received and valid or not) is the answer to the request
// whose message starts with the six bytes `request` (slave address,
// function code, address, quantity or value, high bytes first).
bool Answers(const uint8_t (&request)[6], ModbusFrame &answer);

// Sends the finished request in `frame` and reads the answer back into it.
// True only when the answer passes every check above.
bool Exchange(OPort &port, ModbusFrame &frame);

} // namespace quenlor
