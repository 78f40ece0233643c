// PollItemsPacked: a device read of several items in as few exchanges as
// the update cycle makes.
//
// The tags of the items are gathered per device; each device is polled
// once, in the order of its first tag, over a poll list of its distinct
// tags in the order of the poll rules (modbus/poll.h), so neighbouring
// registers share a request. Results stay in the tags, as after PollTags:
// value, timestamp and quality per tag, 0x18 for every tag of a request
// that failed. Used by the device reads of a group when packDeviceReads
// (modbus/device_reads.h) is on.
//
// Blocking; takes tagLock itself (through PollTags), so it is called with
// a group's itemLock_ held and never with tagLock. Throws std::bad_alloc when its lists cannot
// be made; the devices polled before that keep their results.
#pragma once

#include <vector>

#include "tagdb/tag.h"

namespace quenlor {

void PollItemsPacked(const std::vector<OModbusTag *> &tags);

} // namespace quenlor
