// The poll cycle: bringing the values of a list of tags of one device up to
// date with as few Modbus read requests as the packing rules allow.
//
// A poll list does not own its tags. It is kept sorted by InsertSorted
// (ascending register type, then address; equal keys in insertion order),
// so that a poll packs neighbouring tags without sorting. Poll lists and
// tag values are guarded by tagLock; a poll is handed its own copy of a
// list, made inside tagLock, and holds tagLock only to store what it read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modbus/modbus_frame.h"
#include "tagdb/tag.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

using PollList = std::vector<OModbusTag *>;

// OPC qualities that the Modbus master sets.
constexpr uint16_t kQualityGood = 0xC0;
constexpr uint16_t kQualityCommFailure = 0x18;
constexpr uint16_t kQualityBad = 0x00;

// Inserts `tag` at its place in `list`, inside tagLock.
void InsertSorted(OModbusTag *tag, PollList &list);

// Inserts all of `tags` into `list`, inside tagLock, in one sort and merge:
// the same order as inserting them one by one, in linear-logarithmic time
// however they arrive.
void InsertSorted(const std::vector<OModbusTag *> &tags, PollList &list);

// Reads every tag of `list` (all of `device`) from the device, or simulates
// them for a simulated device. Blocking. Called without tagLock, since it
// waits for the line: the exchanges of the poll run in order under the
// port's lock, and then all of the poll's values are stored in one hold of
// tagLock, but for tags that a write changed meanwhile (modbus/write.h):
// they keep the written value until a later poll. `list` is the caller's
// own (a copy of a guarded poll list).
void PollTags(ODevice &device, const PollList &list) EXCLUDES(tagLock);

// Registers (or coils) that a read of `tag` covers: its `length`, or half of
// it for a VT_BSTR tag, whose `length` counts characters.
inline uint16_t RegisterCount(const OModbusTag &tag)
{
    return tag.dataType == VT_BSTR ? tag.length / 2 : tag.length;
}

// A new, finished request that reads `count` registers or coils from the
// address of `first`, in the framing of the device's port. Null for a
// register type that has no read function.
std::unique_ptr<ModbusFrame> BuildReadRequest(ODevice &device, const OModbusTag &first,
                                              uint16_t count);

} // namespace quenlor
