// GroupItems: a group's item records, client-handle index, topics and
// request queue (group/group_items.h).
#include "group/group_items.h"

#include <new>
#include <utility>

#include "common/olestr.h"

namespace quenlor {

bool GroupItems::IsListed(const OGroupItem &item) const
{
    auto entry = byClient_.find(item.clientHandle);
    return entry != byClient_.end() && entry->second == &item;
}

OTopic &GroupItems::TopicFor(ODevice *device)
{
    if (OTopic *topic = topicIndex_.Find(device)) {
        return *topic;
    }
    topics_.push_back(std::make_unique<OTopic>(device));
    try {
        topicIndex_.Enter(*topics_.back());
    } catch (const std::bad_alloc &) {
        topics_.pop_back();
        throw;
    }
    return *topics_.back();
}

void GroupItems::Delete(OGroupItem &item)
{
    auto entry = byClient_.find(item.clientHandle);
    // A displaced item has no entry of its own: leave its successor's alone.
    if (entry != byClient_.end() && entry->second == &item) {
        byClient_.erase(entry);
    }
    ++generation_;
    records_.Erase(item.serverHandle);
}

OPCHANDLE GroupItems::Add(const OPCITEMDEF &def, OModbusTag &tag)
{
    const size_t topicCount = topics_.size();
    OTopic &topic = TopicFor(tag.device);
    OGroupItem *item = nullptr;
    OGroupItem *displaced = nullptr;
    bool entered = false;
    try {
        topicIndex_.Reserve(topic);
        ++generation_;
        item = &records_.Create();
        item->madeAt = generation_;
        item->active = def.bActive != FALSE;
        item->clientHandle = def.hClient;
        item->requestedType =
            def.vtRequestedDataType == VT_EMPTY ? ValueType(tag) : def.vtRequestedDataType;
        item->tag = &tag;
        item->itemId = OleView(def.szItemID);
        auto entry = byClient_.find(def.hClient);
        displaced = entry != byClient_.end() ? entry->second : nullptr;
        // An earlier item with this client handle is displaced: it keeps its
        // record and server handle.
        byClient_[def.hClient] = item;
        entered = true;
    } catch (const std::bad_alloc &) {
        if (entered && displaced != nullptr) {
            byClient_[def.hClient] = displaced;
        } else if (entered) {
            byClient_.erase(def.hClient);
        }
        if (item != nullptr) {
            records_.Erase(item->serverHandle);
        }
        if (topics_.size() > topicCount) {
            topicIndex_.Forget(tag.device);
            topics_.pop_back();
        }
        throw;
    }
    // Last, and in the room made above: the poll list takes the tag only of
    // an item that exists, when the call ends.
    topicIndex_.Queue(topic, &tag);
    return item->serverHandle;
}

void GroupItems::ChangeClientHandle(OGroupItem &item, OPCHANDLE handle)
{
    OPCHANDLE old = item.clientHandle;
    if (IsListed(item) && old != handle) {
        // Entered first, so that running out of memory loses nothing; an
        // item already under the new handle is displaced.
        byClient_[handle] = &item;
        byClient_.erase(old);
    }
    item.clientHandle = handle;
}

PollList GroupItems::TopicTags(const ODevice *device) const
{
    if (OTopic *topic = topicIndex_.Find(device)) {
        platform::Lock tags(tagLock);
        return topic->tags;
    }
    return {};
}

std::vector<DevicePoll> GroupItems::TopicPolls() const
{
    std::vector<DevicePoll> polls;
    try {
        platform::Lock lists(tagLock);
        polls.reserve(topics_.size());
        for (const auto &topic : topics_) {
            polls.push_back({topic->device, topic->tags});
        }
    } catch (const std::bad_alloc &) {
        // No poll this time: the tags keep what they had; the next cycle
        // tries again.
        polls.clear();
    }
    return polls;
}

void GroupItems::PlanRead(const OPCHANDLE *handles, DWORD count)
{
    if (!readPlan_.Matches(handles, count, generation_)) {
        readPlan_.Make(handles, count, generation_, records_);
    }
    readPlan_.Poll();
}

void GroupItems::QueueRequest(std::unique_ptr<AsyncRequest> request)
{
    requests_.push_back(std::move(request));
}

std::unique_ptr<AsyncRequest> GroupItems::TakeRequest()
{
    if (requests_.empty()) {
        return nullptr;
    }
    std::unique_ptr<AsyncRequest> request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

bool GroupItems::CancelRequest(DWORD cancelId)
{
    for (auto &request : requests_) {
        if (cancelId != 0 && request->cancelId == cancelId) {
            request->cancelled = true;
            return true;
        }
    }
    return false;
}

void GroupItems::Clear()
{
    requests_.clear();
    readPlan_.Forget();
    topics_.clear();
    byClient_.clear();
    records_.Clear();
}

} // namespace quenlor
