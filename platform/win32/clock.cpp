#include <windows.h>

#include "platform/clock.h"
#include "platform/no_destructor.h"
#include "platform/os.h"

namespace quenlor::platform::os {

namespace {

class Win32Clock final : public Clock {
public:
    // GetTickCount64 truncated gives the same wrapping value as GetTickCount.
    uint32_t TickCount() override { return static_cast<uint32_t>(GetTickCount64()); }

    FILETIME SystemTime() override
    {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return now;
    }
};

} // namespace

Clock &SystemClock()
{
    // Never destroyed: a detached thread (a group that ended on its own
    // update thread) may still read the time while the process exits.
    static NoDestructor<Win32Clock> clock;
    return *clock;
}

} // namespace quenlor::platform::os
