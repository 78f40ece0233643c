// GroupItems: the item state of one group: its item records, the index of
// its items by client handle, its topics with their poll lists and the
// index that finds them by device, the plan of the last packed device Read,
// and the queue of asynchronous requests waiting for a request thread.
//
// Ownership: the records (ItemTable, by server handle) own the items; the
// client-handle index names the item that each client handle designates, so
// an item displaced by a later one with the same client handle keeps its
// record and server handle but leaves the index. The topic list owns the
// topics, one per device, in the order they were made; the topic index
// finds them and queues the tags of one AddItems call for their poll
// lists. The queue owns each request until TakeRequest hands it over. Items
// and topics refer to tags and devices of the tag database without owning
// them. A generation count grows whenever a record is made or freed, so
// that the read plan and an update cycle can tell which items are new.
//
// Thread safety: none of its own. The owning group keeps it GUARDED_BY its
// itemLock_, so every member is called with that lock held. Members that
// touch poll lists or tag values take tagLock themselves (EXCLUDES), as the
// lock order allows after itemLock_; the items' own fields are the caller's
// to change under itemLock_, their values and qualities under tagLock too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/opc_da.h"
#include "group/async_request.h"
#include "group/group_item.h"
#include "group/item_table.h"
#include "group/packed_read.h"
#include "group/read_plan.h"
#include "group/topic_index.h"
#include "platform/thread_annotations.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class GroupItems {
public:
    // The items that their client handles designate, by client handle.
    using ClientIndex = std::unordered_map<OPCHANDLE, OGroupItem *>;

    GroupItems() = default;
    GroupItems(const GroupItems &) = delete;
    GroupItems &operator=(const GroupItems &) = delete;

    // The item record with server handle `handle`, displaced or not; null
    // if there is none.
    OGroupItem *Find(OPCHANDLE handle) const { return records_.Find(handle); }
    // Whether `item` is the one its client handle designates (not displaced).
    bool IsListed(const OGroupItem &item) const;
    // The listed items, for walks over every item in the index's order.
    const ClientIndex &Listed() const { return byClient_; }
    // Item records alive, displaced ones included.
    size_t RecordCount() const { return records_.size(); }
    size_t TopicCount() const { return topics_.size(); }
    // One more whenever an item record is made or freed.
    uint64_t Generation() const { return generation_; }

    // Makes the item that `def` asks for on `tag`: its record, its
    // client-handle entry (displacing an earlier item with that client
    // handle) and its tag's place queued for the topic's poll list. Throws
    // std::bad_alloc having changed none of them. Returns the new server
    // handle.
    OPCHANDLE Add(const OPCITEMDEF &def, OModbusTag &tag);
    // Enters the tags queued by Add into their poll lists, inside tagLock.
    void FlushTopics() noexcept EXCLUDES(tagLock) { topicIndex_.Flush(); }
    // Frees the record of `item` and its client-handle entry, if that
    // names it. The tag stays in its topic's poll list.
    void Delete(OGroupItem &item);
    // Gives `item` client handle `handle`; a listed item moves in the index
    // and displaces any item already under `handle`. Throws std::bad_alloc
    // having changed nothing.
    void ChangeClientHandle(OGroupItem &item, OPCHANDLE handle);

    // The poll list of `device` (a copy, made inside tagLock), empty if no
    // topic has that device.
    PollList TopicTags(const ODevice *device) const EXCLUDES(tagLock);
    // Copies of every topic's poll list, in topic order, made inside
    // tagLock; empty when memory runs out.
    std::vector<DevicePoll> TopicPolls() const EXCLUDES(tagLock);

    // Plans a packed device Read of `handles` and polls each device of the
    // plan once. The plan made for them serves again while the handles and
    // the generation stay. Throws std::bad_alloc.
    void PlanRead(const OPCHANDLE *handles, DWORD count) EXCLUDES(tagLock);
    // The items of the last plan, in the order of its handles, up to the
    // first handle that names none.
    const std::vector<OGroupItem *> &Planned() const { return readPlan_.Items(); }

    // Queues `request` last; throws std::bad_alloc having queued nothing.
    void QueueRequest(std::unique_ptr<AsyncRequest> request);
    // The oldest queued request, taken out of the queue; null if none.
    std::unique_ptr<AsyncRequest> TakeRequest();
    // Marks the queued request with version 2 cancel ID `cancelId` as
    // cancelled; false if none is queued (0 names none).
    bool CancelRequest(DWORD cancelId);

    // Drops the queued requests, the plan, the topics and every item, in
    // that order; for the group's destruction.
    void Clear();

private:
    OTopic &TopicFor(ODevice *device);

    ItemTable records_;
    ClientIndex byClient_;
    std::vector<std::unique_ptr<OTopic>> topics_;
    TopicIndex topicIndex_;
    std::deque<std::unique_ptr<AsyncRequest>> requests_;
    uint64_t generation_ = 0;
    // The last packed device Read's plan (group/read_plan.h).
    ReadPlan readPlan_;
};

} // namespace quenlor
