// Exchange: one request and its answer on a port, as the poll and the writes
// run them. The port's transaction sends the request and reads the answer;
// then Answers checks it against the request before anything is taken from
// it. After a failed exchange the line's input is purged, so that what else
// the slave sent (the rest of a refused answer, a second copy, the answer
// to an earlier request) cannot spoil the next one.
//
// Runs under the port's lock like Transact; call with tagLock held.
#pragma once

#include "modbus/answer_check.h"
#include "modbus/modbus_frame.h"
#include "tagdb/port.h"

namespace quenlor {

// Sends the finished request in `frame` and reads the answer back into it.
// True only when the answer passes every check of Answers.
bool Exchange(OPort &port, ModbusFrame &frame);

} // namespace quenlor
