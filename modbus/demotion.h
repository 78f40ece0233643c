// Demotion: a device that does not answer is set aside for a while instead
// of costing its whole timeout at every poll of every group that holds it.
//
// After `demoteAfter` consecutive failed exchanges (0: never; a port that
// cannot be opened or used fails at once and does not count), the device
// is demoted for `demoteForMs`: its tags keep their last value and
// timestamp with quality 0x18, and no request goes to it except one probe
// when each period ends; a probe that fails starts the next period, and the
// first good answer restores the device at once. Writes to a demoted device
// fail at once. The device's health says "demoted" meanwhile.
//
// The two settings are process-wide values, set at start-up from the
// DemoteAfter and DemoteForMs settings before any client call arrives, and
// read by any thread without a lock. The state of a device is its watch
// (tagdb/device_watch.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "tagdb/tag_group.h"

namespace quenlor {

constexpr uint32_t kDefaultDemoteAfter = 3;
constexpr uint32_t kDefaultDemoteForMs = 10000;

extern std::atomic<uint32_t> demoteAfter;
extern std::atomic<uint32_t> demoteForMs;

// Whether the next exchange of `device` may go out: always, unless it is
// demoted; then only as the probe at the end of a period (which this call
// takes, starting the next period).
bool MaySend(ODevice &device);

// Whether `device` is demoted now (a write to it fails at once).
bool IsDemoted(ODevice &device);

} // namespace quenlor
