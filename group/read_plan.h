// ReadPlan: what a packed device Read of a list of server handles needs,
// made once and kept while the group's items stay as they are: the item of
// each handle, up to the first handle that names none, and the device polls
// of their tags (group/packed_read.h).
//
// A client that reads the same items again and again (the usual case) then
// costs no handle lookup and no sorting per Read. A plan is for one list of
// handles at one generation of the group's items; the group counts a new
// generation whenever an item is made or freed, so a plan never holds a
// freed item. Owned by its group and guarded by the group's itemLock_.
#pragma once

#include <cstdint>
#include <vector>

#include "common/opc_da.h"
#include "group/group_item.h"
#include "group/item_table.h"
#include "group/packed_read.h"

namespace quenlor {

class ReadPlan {
public:
    // Whether the plan was made for `handles` at `generation`.
    bool Matches(const OPCHANDLE *handles, DWORD count, uint64_t generation) const;

    // Makes the plan for `handles` at `generation`, resolving each handle
    // in `records`. Throws std::bad_alloc, leaving the plan empty.
    void Make(const OPCHANDLE *handles, DWORD count, uint64_t generation,
              const ItemTable &records);

    // The items of the handles, in their order, up to the first that names
    // none.
    const std::vector<OGroupItem *> &Items() const { return items_; }

    // Polls every device of the plan once.
    void Poll() { PollPacked(polls_); }

    void Forget();

private:
    bool made_ = false;
    uint64_t generation_ = 0;
    std::vector<OPCHANDLE> handles_;
    std::vector<OGroupItem *> items_;
    std::vector<DevicePoll> polls_;
};

} // namespace quenlor
