// TopicIndex: a group's topics found by their device, and the tags that one
// AddItems call brings to each topic's poll list.
//
// The index maps each device to its topic in the group's topic list, which
// stays the owner and keeps its order. During one AddItems the tags of the
// items made are queued per topic, and Flush enters them into each poll
// list with one batch insertion (modbus/poll.h), in the order that one
// insertion after another would give. Reserve makes room beforehand, both
// in the queue and in the poll list, so that queueing and flushing never
// run out of memory: an item whose room cannot be made fails before it
// exists, and an item that exists always reaches its poll list.
//
// Not thread-safe: the group's itemLock_ guards it. The poll lists
// themselves are touched only under tagLock.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "group/group_item.h"
#include "platform/thread_annotations.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class TopicIndex {
public:
    TopicIndex() = default;
    TopicIndex(const TopicIndex &) = delete;
    TopicIndex &operator=(const TopicIndex &) = delete;

    // The topic of `device`, or null.
    OTopic *Find(const ODevice *device) const;
    // Enters `topic` under its device; throws std::bad_alloc having entered
    // nothing.
    void Enter(OTopic &topic);
    // Takes out the topic of `device` and anything queued for it.
    void Forget(const ODevice *device);

    // Makes room for one more tag queued for `topic` and for it in the
    // topic's poll list; throws std::bad_alloc having queued nothing.
    void Reserve(OTopic &topic);
    // Queues `tag` for `topic`, in the room that Reserve made.
    void Queue(OTopic &topic, OModbusTag *tag) noexcept;
    // Enters every queued tag into its topic's poll list, inside tagLock,
    // and empties the queues. Never fails.
    void Flush() noexcept;

private:
    struct Entry {
        OTopic *topic = nullptr;
        std::vector<OModbusTag *> queued;
        // Places in the poll list known to be free for queued tags.
        size_t room = 0;
    };
    Entry &EntryOf(OTopic &topic);

    std::unordered_map<const ODevice *, Entry> entries_;
    // Entries with queued tags, in the order they were first queued.
    std::vector<Entry *> pending_;
};

} // namespace quenlor
