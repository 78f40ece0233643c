#include "group/packed_read.h"

#include <unordered_map>
#include <unordered_set>

#include "modbus/poll.h"
#include "tagdb/tag_group.h"

namespace quenlor {

void PollItemsPacked(const std::vector<OModbusTag *> &tags)
{
    struct Device {
        ODevice *device;
        std::vector<OModbusTag *> tags;
    };
    std::vector<Device> devices;
    std::unordered_map<const ODevice *, size_t> position;
    // A tag named by several items is read once.
    std::unordered_set<const OModbusTag *> seen;
    for (OModbusTag *tag : tags) {
        if (tag == nullptr || tag->device == nullptr || !seen.insert(tag).second) {
            continue;
        }
        auto [entry, added] = position.try_emplace(tag->device, devices.size());
        if (added) {
            devices.push_back({tag->device, {}});
        }
        devices[entry->second].tags.push_back(tag);
    }
    for (Device &d : devices) {
        PollList list;
        InsertSorted(d.tags, list);
        PollTags(*d.device, list);
    }
}

} // namespace quenlor
