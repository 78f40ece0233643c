// Exchange: one request and its answer on a device's port, as the poll and
// the writes run them. The port's transaction sends the request and reads
// the answer; then CheckAnswer checks it against the request before
// anything is taken from it. Every exchange is recorded in the device's
// health, with its round trip or its cause of failure, and noted for the
// device's state lines in the log (modbus/device_log.h).
//
// After a failed exchange the port drains the line until it has been
// silent for the device's timeout, and counts what it discarded as a late
// answer: the rest of a refused answer, a second copy, or the answer to
// this request arriving after its timeout would otherwise be read as the
// answer to the next request, which in RTU and ASCII carries nothing that
// would tell it apart. A good exchange costs nothing more.
//
// Takes the port's lock (re-entrant: a device's poll holds it across its
// exchanges); never called with tagLock held.
#pragma once

#include <cstdint>

#include "modbus/answer_check.h"
#include "modbus/modbus_frame.h"
#include "tagdb/port.h"
#include "tagdb/tag_group.h"

namespace quenlor {

struct ExchangeOutcome {
    FailureCause cause = FailureCause::None;
    uint8_t exceptionCode = 0;
    uint32_t responseMs = 0;

    bool Good() const { return cause == FailureCause::None; }
};

// Sends the finished request in `frame` to `device` on `port` (its
// params.port) and reads the answer back into it. Good only when the
// answer passes every check of CheckAnswer.
ExchangeOutcome Exchange(ODevice &device, OPort &port, ModbusFrame &frame);

} // namespace quenlor
