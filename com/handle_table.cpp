#include "com/handle_table.h"

#include <new>

namespace quenlor {

uint32_t HandleTable::Acquire()
{
    platform::Lock hold(mutex_);
    // After the counter wraps, skip handles still in use.
    for (;;) {
        uint32_t candidate = next_++;
        if (next_ == 0) {
            next_ = 1;
        }
        if (candidate != 0 && live_.insert(candidate).second) {
            return candidate;
        }
    }
}

void HandleTable::Release(uint32_t handle)
{
    platform::Lock hold(mutex_);
    live_.erase(handle);
    if (live_.empty()) {
        // No memory stays behind with the last handle.
        std::unordered_set<uint32_t>().swap(live_);
    }
}

HandleTable &GroupHandles()
{
    // Never destroyed: a group that ends on its own update thread (its last
    // reference went from there) may still be giving its handle back while
    // the process exits and its statics go. Once the last handle is back the
    // table holds no memory.
    alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
    static HandleTable *const table = new (storage) HandleTable;
    return *table;
}

} // namespace quenlor
