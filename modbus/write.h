// Writes to devices: one client value, converted and scaled back to the
// device's raw form, sent as write single coil (5), write single register
// (6) or write multiple registers (16).
#pragma once

#include <memory>

#include "modbus/framing.h"
#include "modbus/modbus_frame.h"
#include "tagdb/tag.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

// A write in two steps, so that the exchange runs without tagLock: the
// client's value is taken from the tag and made into a request inside
// tagLock (in the same hold that stored it, so that no poll replaces it
// first), and sent after it.
struct PendingWrite {
    std::unique_ptr<ModbusFrame> frame; // the request; null when nothing is to be sent
    bool confirmed = false;             // the outcome, when nothing is to be sent
    // The framing the request was built in: the port's before it opened. A
    // port that opens as a TCP connection takes the same message in its own
    // framing.
    const Framing *framing = nullptr;
};

// Converts and scales the tag's `value` (the client's value, in engineering
// units) to the device's raw form and builds its request. A value that
// cannot be sent fails the tag's quality at once; a simulated device takes
// it at once.
PendingWrite PrepareWrite(ODevice &device, OModbusTag &tag) REQUIRES(tagLock);

// Sends a prepared write to `device` and sets the tag's quality from the
// outcome. True when the device confirmed the write or is simulated. A
// write with a request counts as pending on its tag from PrepareWrite to
// the end of SendWrite, and its end is counted on the device, so that a
// poll under way meanwhile does not store over the written value what it
// read before the write reached the device (modbus/poll.h).
bool SendWrite(ODevice &device, OModbusTag &tag, PendingWrite &write) EXCLUDES(tagLock);

// Both steps: takes tagLock for the first and releases it before the
// second.
bool WriteTag(ODevice &device, OModbusTag &tag) EXCLUDES(tagLock);

} // namespace quenlor
