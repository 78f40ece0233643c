// The run time of a serial port (OPort): opening the line with its settings
// and timeouts, and one request-response transaction on it.
//
// Both run inside the port's own `lock`, so two callers never interleave
// on one line. Transact is called with tagLock held (the port's lock comes
// after it: common/lock_order.h); Open may be called without it.
#pragma once

#include <cstdint>

#include "modbus/modbus_frame.h"
#include "tagdb/port.h"

namespace quenlor {

// Opens the port on first use (its name gains a ':' then) and applies its
// line settings and the timeouts for `timeout` ms while they are still to
// be set. True when the port is open and set up.
bool Open(OPort &port, uint32_t timeout);

// Sends the request in `frame` and reads the response back into it. The
// frame's `received` tells whether a complete response came.
ModbusFrame &Transact(OPort &port, ModbusFrame &frame);

// Discards what the line has received and no one has read, after an
// exchange that failed.
void PurgeInput(OPort &port);

} // namespace quenlor
