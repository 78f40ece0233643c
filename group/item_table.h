// ItemTable: a group's item records, owned and found by server handle.
//
// An open-addressing table of record pointers keyed by each record's
// `serverHandle` (linear probing, at most half full, deletion by backward
// shift), so a record costs its own allocation plus two pointers here. The
// table owns the records: Erase and the destructor free them. Handles come
// from a counter and skip any still in use, so a handle is never reused
// while its item lives. Not thread-safe: the group's itemLock_ guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "group/group_item.h"

namespace quenlor {

class ItemTable {
public:
    ItemTable() = default;
    ~ItemTable() { Clear(); }
    ItemTable(const ItemTable &) = delete;
    ItemTable &operator=(const ItemTable &) = delete;

    // A new record with a fresh server handle; throws std::bad_alloc.
    OGroupItem &Create();
    // The record with `handle`, or null (zero and stale handles included).
    OGroupItem *Find(OPCHANDLE handle) const;
    // Frees the record with `handle`, if there is one.
    void Erase(OPCHANDLE handle);
    void Clear();
    size_t size() const { return count_; }

private:
    static size_t Hash(OPCHANDLE handle, size_t mask)
    {
        return (static_cast<size_t>(handle) * 0x9E3779B97F4A7C15ULL >> 32) & mask;
    }
    void Grow();
    void Place(OGroupItem *item);

    std::vector<OGroupItem *> slots_;
    size_t count_ = 0;
    OPCHANDLE next_ = 1;
};

} // namespace quenlor
