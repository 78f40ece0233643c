#include "group/read_plan.h"

#include <algorithm>

namespace quenlor {

bool ReadPlan::Matches(const OPCHANDLE *handles, DWORD count, uint64_t generation) const
{
    return made_ && generation_ == generation && handles_.size() == count &&
           std::equal(handles_.begin(), handles_.end(), handles);
}

void ReadPlan::Make(const OPCHANDLE *handles, DWORD count, uint64_t generation,
                    const ItemTable &records)
{
    Forget();
    try {
        handles_.assign(handles, handles + count);
        std::vector<OModbusTag *> tags;
        tags.reserve(count);
        items_.reserve(count);
        for (DWORD i = 0; i < count; ++i) {
            OGroupItem *item = records.Find(handles[i]);
            if (item == nullptr) {
                break;
            }
            items_.push_back(item);
            tags.push_back(item->tag);
        }
        polls_ = PackByDevice(tags);
    } catch (...) {
        Forget();
        throw;
    }
    generation_ = generation;
    made_ = true;
}

void ReadPlan::Forget()
{
    made_ = false;
    handles_.clear();
    items_.clear();
    polls_.clear();
}

} // namespace quenlor
