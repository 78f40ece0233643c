// DeviceWatch: what the Modbus master remembers of a device between its
// exchanges, beside the counters of DeviceHealth: since when it has been
// failing, when its last state line went to the log and how many failures
// came after it, and whether it is demoted and until when.
//
// Ticks are the platform clock's millisecond counts (wrapping; compare by
// difference). Every member is guarded by the watch's own lock, a leaf
// held for a few instructions, so the poll of any thread may note an
// exchange.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

struct DeviceWatchState {
    bool failing = false;
    uint32_t failingSinceTick = 0;
    uint32_t lastLineTick = 0;        // the last log line about the device
    uint32_t failuresSinceLine = 0;   // failed exchanges after that line
    uint32_t consecutiveFailures = 0; // since the last good answer
    bool demoted = false;
    uint32_t demotedSinceTick = 0;    // the start of the current period
};

class DeviceWatch {
public:
    DeviceWatch() = default;
    DeviceWatch(const DeviceWatch &) = delete;
    DeviceWatch &operator=(const DeviceWatch &) = delete;

    // Runs `change` on the state inside the lock and returns what it returns.
    template <typename F> auto Update(F &&change)
    {
        platform::Lock hold(lock_);
        return change(state_);
    }

private:
    platform::CriticalSection lock_;
    DeviceWatchState state_ GUARDED_BY(lock_);
};

} // namespace quenlor
