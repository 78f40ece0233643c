// The update thread's timing rule: a period runs from the start of one
// cycle to the start of the next, as long as a cycle takes no longer than
// the update rate; after a longer cycle, or when the 32-bit tick counter
// wrapped during the cycle, the thread waits a whole rate.
#pragma once

#include <cstdint>

#include "common/com_types.h"

namespace quenlor {

// The wait, in milliseconds, after a cycle that began at tick `t0` and
// ended at `t1`, for an update rate of `rate` milliseconds.
inline DWORD UpdateWait(uint32_t t0, uint32_t t1, DWORD rate)
{
    uint32_t elapsed = t1 - t0;
    if (t1 < t0 || elapsed > rate) {
        elapsed = 0;
    }
    return rate - elapsed;
}

} // namespace quenlor
