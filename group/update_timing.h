// The update thread's timing rule. Cycles fall due at whole periods of the
// update rate: the next cycle is due one rate after the one that just ran
// was due, so a thread that wakes late shortens the wait after that cycle
// and the lateness does not add up; a group delivers its cycles at its rate
// on average. After a cycle longer than the rate, or when the 32-bit tick
// counter wrapped during the cycle, the thread waits a whole rate, and
// periods count from the end of that cycle. A thread that wakes a whole
// rate or more late counts its periods from that wake: missed cycles are
// not caught up in a burst.
//
// One schedule per update thread, used by that thread alone.
#pragma once

#include <cstdint>

#include "common/com_types.h"

namespace quenlor {

class UpdateSchedule {
public:
    // The wait, in milliseconds, after a cycle that began at tick `t0` and
    // ended at `t1`, for an update rate of `rate` milliseconds.
    DWORD WaitAfter(uint32_t t0, uint32_t t1, DWORD rate)
    {
        if (t1 < t0 || t1 - t0 > rate) {
            due_ = t1 + rate;
            started_ = true;
            return rate;
        }
        // When the cycle that just ran was due; ticks compare by their
        // difference, which survives the counter's wrap.
        uint32_t start = started_ ? due_ : t0;
        const auto late = static_cast<int32_t>(t0 - start);
        if (late < 0 || static_cast<uint32_t>(late) >= rate) {
            start = t0;
        }
        due_ = start + rate;
        started_ = true;
        const auto left = static_cast<int32_t>(due_ - t1);
        return left > 0 ? static_cast<DWORD>(left) : 0;
    }

private:
    bool started_ = false;
    uint32_t due_ = 0; // when the next cycle is due
};

} // namespace quenlor
