// The run time of a serial port (OPort): opening the line with its settings
// and timeouts, one request-response transaction on it, and draining what
// a slave sends late.
//
// All of them run inside the port's own `lock`, so two callers never
// interleave on one line; a caller that holds the lock across several of
// them (a device's poll) keeps the line for itself meanwhile. None of them
// is called with tagLock held: the port's lock and tagLock are never held
// together (common/lock_order.h).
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
// frame's `received` tells whether a complete response came. False when
// the line could not be used at all (not open, or the driver failed); a
// line whose driver failed is closed, so that the next Open opens the port
// again by its name.
bool Transact(OPort &port, ModbusFrame &frame);

// Reads and discards what arrives until the line has been silent for
// `silenceMs`, after an exchange that failed, so that a late answer is not
// read as the answer to the next request. Returns the bytes discarded. A
// line that keeps talking is given up after a bounded number of reads and
// purged.
size_t Drain(OPort &port, uint32_t silenceMs);

// Discards what the line has received and no one has read, after an
// exchange that failed.
void PurgeInput(OPort &port);

} // namespace quenlor
