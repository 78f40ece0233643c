#include "group/topic_index.h"

#include <algorithm>
#include <new>

#include "modbus/poll.h"

namespace quenlor {

OTopic *TopicIndex::Find(const ODevice *device) const
{
    auto entry = entries_.find(device);
    return entry == entries_.end() ? nullptr : entry->second.topic;
}

void TopicIndex::Enter(OTopic &topic)
{
    entries_[topic.device].topic = &topic;
}

void TopicIndex::Forget(const ODevice *device)
{
    auto entry = entries_.find(device);
    if (entry == entries_.end()) {
        return;
    }
    pending_.erase(std::remove(pending_.begin(), pending_.end(), &entry->second), pending_.end());
    entries_.erase(entry);
}

TopicIndex::Entry &TopicIndex::EntryOf(OTopic &topic)
{
    // Only entered topics come here.
    return entries_.find(topic.device)->second;
}

void TopicIndex::Reserve(OTopic &topic)
{
    Entry &entry = EntryOf(topic);
    if (entry.queued.empty() && pending_.size() == pending_.capacity()) {
        // A place for every topic that has tags queued, so that Queue cannot
        // fail.
        pending_.reserve(std::max<size_t>(8, 2 * pending_.capacity()));
    }
    if (entry.queued.size() == entry.queued.capacity()) {
        entry.queued.reserve(std::max<size_t>(16, 2 * entry.queued.capacity()));
    }
    if (entry.room <= entry.queued.size()) {
        // Grown by doubling, so that a large AddItems reallocates the list
        // a logarithmic number of times.
        platform::Lock hold(tagLock);
        PollList &tags = topic.tags;
        const size_t needed = tags.size() + entry.queued.size() + 1;
        if (tags.capacity() < needed) {
            tags.reserve(std::max(needed, 2 * tags.capacity()));
        }
        entry.room = tags.capacity() - tags.size();
    }
}

void TopicIndex::Queue(OTopic &topic, OModbusTag *tag) noexcept
{
    Entry &entry = EntryOf(topic);
    if (entry.queued.empty()) {
        pending_.push_back(&entry);
    }
    entry.queued.push_back(tag);
}

void TopicIndex::Flush() noexcept
{
    platform::Lock hold(tagLock);
    for (Entry *entry : pending_) {
        PollList &tags = entry->topic->tags;
        try {
            InsertSorted(entry->queued, tags);
        } catch (const std::bad_alloc &) {
            // The batch could not make its sorting space and changed
            // nothing; one insertion after another needs none, as the list
            // has room for every queued tag.
            for (OModbusTag *tag : entry->queued) {
                InsertSorted(tag, tags);
            }
        }
        // Released rather than kept: a large AddItems does not leave its
        // queue behind.
        std::vector<OModbusTag *>().swap(entry->queued);
        entry->room = 0;
    }
    pending_.clear();
}

} // namespace quenlor
