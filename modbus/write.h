// Writes to devices: one client value, converted and scaled back to the
// device's raw form, sent as write single coil (5), write single register
// (6) or write multiple registers (16).
#pragma once

#include "tagdb/tag.h"
#include "tagdb/tag_group.h"

namespace quenlor {

// Sends the tag's `value` (the client's value, in engineering units) to
// `device` and sets the tag's quality from the outcome. Takes tagLock itself;
// the lock is re-entrant, so a caller that already holds it (the group's
// write, between storing the value and sending it) may call it too. True
// when the device confirmed the write or is simulated.
bool WriteTag(ODevice &device, OModbusTag &tag);

} // namespace quenlor
