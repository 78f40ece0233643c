// The simulator that stands in for the serial line of a device marked
// `simulate`: sine, ramp and random signals, a toggling boolean and a fixed
// text, computed from the tick count of platform::Clock.
#pragma once

#include "modbus/poll.h"

namespace quenlor {

// One simulation pass over a poll list, inside tagLock.
void Simulate(const PollList &list);

} // namespace quenlor
