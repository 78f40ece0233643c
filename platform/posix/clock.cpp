#include <time.h>

#include "platform/clock.h"
#include "platform/no_destructor.h"
#include "platform/os.h"

namespace quenlor::platform::os {

namespace {

// Seconds from 1601-01-01 to 1970-01-01, the FILETIME and Unix epochs.
constexpr uint64_t kEpochDifferenceSeconds = 11644473600ULL;

class PosixClock final : public Clock {
public:
    uint32_t TickCount() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000U +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000U;
        return static_cast<uint32_t>(ms);
    }

    FILETIME SystemTime() override
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t units = (static_cast<uint64_t>(now.tv_sec) + kEpochDifferenceSeconds) * 10000000U +
                         static_cast<uint64_t>(now.tv_nsec) / 100U;
        FILETIME result;
        result.dwLowDateTime = static_cast<DWORD>(units);
        result.dwHighDateTime = static_cast<DWORD>(units >> 32);
        return result;
    }
};

} // namespace

Clock &SystemClock()
{
    // Never destroyed: a detached thread (a group that ended on its own
    // update thread) may still read the time while the process exits.
    static NoDestructor<PosixClock> clock;
    return *clock;
}

} // namespace quenlor::platform::os
