// The device-state lines of the log, and the recording of every exchange in
// the device's health.
//
// A device that goes bad is logged once, with the cause of the failure
// that made it bad; while it stays bad, one summary line a minute says how
// many exchanges failed meanwhile and why the last one did; when it answers
// again, one line says how long it was bad. A healthy exchange writes
// nothing. Each line names the device and its port. Time is the platform
// clock's, so tests step it.
//
// Safe from any thread: the state behind the lines is the device's watch
// (tagdb/device_watch.h), its own leaf lock.
#pragma once

#include <string_view>

#include "modbus/exchange.h"
#include "tagdb/tag_group.h"

namespace quenlor {

// A device in a bad state writes a summary line after this long.
constexpr uint32_t kSummaryPeriodMs = 60000;

// Records `outcome` in device.health and writes the device's state line
// when the exchange changed its state (or a summary is due).
void NoteExchange(ODevice &device, const ExchangeOutcome &outcome);

// Writes the line of a port that cannot be opened: its name and `reason`
// (the device path and the system's error text).
void LogPortUnavailable(std::u16string_view portName, std::string_view reason);

// "device "Meter" on COM7": how every line names a device.
std::string DeviceLabel(const ODevice &device);

} // namespace quenlor
