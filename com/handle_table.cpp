#include "com/handle_table.h"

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
}

HandleTable &GroupHandles()
{
    // Destroyed when the module is unloaded, after its last group went.
    static HandleTable table;
    return table;
}

} // namespace quenlor
