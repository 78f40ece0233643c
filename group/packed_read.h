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

#include "modbus/poll.h"
#include "tagdb/tag.h"
#include "tagdb/tag_group.h"

namespace quenlor {

// One device's part of a packed read: its distinct tags, in poll order.
struct DevicePoll {
    ODevice *device;
    PollList tags;
};

// The device polls of a packed read of `tags` (null tags and tags of no
// device left out), devices in the order of their first tag. Reads only
// the tags' constant fields, so it takes no lock.
std::vector<DevicePoll> PackByDevice(const std::vector<OModbusTag *> &tags);

// Polls each device of `polls` once, in their order.
void PollPacked(std::vector<DevicePoll> &polls);

void PollItemsPacked(const std::vector<OModbusTag *> &tags);

} // namespace quenlor
