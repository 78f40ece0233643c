#include "group/packed_read.h"

#include <algorithm>
#include <unordered_map>

#include "modbus/poll.h"
#include "tagdb/tag_group.h"

namespace quenlor {

namespace {

bool Before(const OModbusTag *tag, const OModbusTag *other)
{
    return tag->registerType < other->registerType ||
           (tag->registerType == other->registerType && tag->address < other->address);
}

// Drops the repeats of a tag from a sorted poll list; a tag's repeats lie
// among the tags of its own register type and address.
void DropRepeats(PollList &list)
{
    size_t kept = 0;
    size_t runStart = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        OModbusTag *tag = list[i];
        if (kept > 0 && (list[kept - 1]->registerType != tag->registerType ||
                         list[kept - 1]->address != tag->address)) {
            runStart = kept;
        }
        if (std::find(list.begin() + static_cast<ptrdiff_t>(runStart),
                      list.begin() + static_cast<ptrdiff_t>(kept),
                      tag) == list.begin() + static_cast<ptrdiff_t>(kept)) {
            list[kept++] = tag;
        }
    }
    list.resize(kept);
}

} // namespace

std::vector<DevicePoll> PackByDevice(const std::vector<OModbusTag *> &tags)
{
    std::vector<DevicePoll> devices;
    std::unordered_map<const ODevice *, size_t> position;
    size_t last = 0;
    for (OModbusTag *tag : tags) {
        if (tag == nullptr || tag->device == nullptr) {
            continue;
        }
        // Items mostly come device by device: the last device is tried first.
        if (devices.empty() || devices[last].device != tag->device) {
            auto [entry, added] = position.try_emplace(tag->device, devices.size());
            if (added) {
                devices.push_back({tag->device, {}});
            }
            last = entry->second;
        }
        devices[last].tags.push_back(tag);
    }
    for (DevicePoll &d : devices) {
        // Items are often read in address order already: then the list is
        // theirs as it stands, as the sort would leave it.
        if (!std::is_sorted(d.tags.begin(), d.tags.end(), Before)) {
            PollList list;
            InsertSorted(d.tags, list);
            d.tags.swap(list);
        }
        // A tag named by several items is read once.
        DropRepeats(d.tags);
    }
    return devices;
}

void PollPacked(std::vector<DevicePoll> &polls)
{
    for (DevicePoll &d : polls) {
        PollTags(*d.device, d.tags);
    }
}

void PollItemsPacked(const std::vector<OModbusTag *> &tags)
{
    std::vector<DevicePoll> polls = PackByDevice(tags);
    PollPacked(polls);
}

} // namespace quenlor
