/*
 * Gates requests by the demotion state in the device's watch, which NoteExchange sets and clears.
 */
#include "modbus/demotion.h"

#include "platform/clock.h"

namespace quenlor {

std::atomic<uint32_t> demoteAfter{kDefaultDemoteAfter};
std::atomic<uint32_t> demoteForMs{kDefaultDemoteForMs};

bool MaySend(ODevice &device)
{
    const uint32_t tick = platform::Clock::Current().TickCount();
    const uint32_t period = demoteForMs.load();
    return device.watch.Update([&](DeviceWatchState &s) {
        if (!s.demoted) {
            return true;
        }
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 is 512
        // ms.
        if (tick - s.demotedSinceTick < period) {
            return false;
        }
        // Restarted under the watch's lock, so concurrent callers get one probe.
        s.demotedSinceTick = tick;
        return true;
    });
}

bool IsDemoted(ODevice &device)
{
    return device.watch.Update([](DeviceWatchState &s) { return s.demoted; });
}

} // namespace quenlor
