#include "modbus/device_log.h"

#include <cstdio>
#include <string>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace quenlor {

namespace {

// What an exchange asks of the log, decided inside the watch's lock and
// written after it.
struct Line {
    enum Kind { None, Bad, Summary, Good } kind = None;
    uint32_t ms = 0;
    uint32_t failures = 0;
};

std::string Seconds(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u s", ms / 1000, ms % 1000 / 100);
    return text;
}

} // namespace

std::string DeviceLabel(const ODevice &device)
{
    return "device \"" + ToUtf8(device.name) + "\" on " + ToUtf8(device.params.portName);
}

void NoteExchange(ODevice &device, const ExchangeOutcome &outcome)
{
    platform::Clock &clock = platform::Clock::Current();
    const FILETIME now = clock.SystemTime();
    const uint32_t tick = clock.TickCount();
    if (outcome.Good()) {
        device.health.RecordSuccess(outcome.responseMs, now);
    } else {
        device.health.RecordFailure(outcome.cause, outcome.exceptionCode, outcome.responseMs,
                                    now);
    }
    const Line line = device.watch.Update([&](DeviceWatchState &s) {
        Line l;
        if (outcome.Good()) {
            if (s.failing) {
                s.failing = false;
                l.kind = Line::Good;
                l.ms = tick - s.failingSinceTick;
                s.lastLineTick = tick;
                s.failuresSinceLine = 0;
            }
            return l;
        }
        if (!s.failing) {
            s.failing = true;
            s.failingSinceTick = tick;
            s.lastLineTick = tick;
            s.failuresSinceLine = 0;
            l.kind = Line::Bad;
            return l;
        }
        ++s.failuresSinceLine;
        if (tick - s.lastLineTick >= kSummaryPeriodMs) {
            l.kind = Line::Summary;
            l.ms = tick - s.lastLineTick;
            l.failures = s.failuresSinceLine;
            s.lastLineTick = tick;
            s.failuresSinceLine = 0;
        }
        return l;
    });
    const std::string cause = DescribeFailure(outcome.cause, outcome.exceptionCode);
    switch (line.kind) {
    case Line::None:
        return;
    case Line::Bad:
        platform::Log(platform::LogLevel::Warning,
                      DeviceLabel(device) + " is failing: " + cause);
        return;
    case Line::Summary:
        platform::Log(platform::LogLevel::Warning,
                      DeviceLabel(device) + " is still failing: " +
                          std::to_string(line.failures) + " failed exchanges in the last " +
                          Seconds(line.ms) + ", the last: " + cause);
        return;
    case Line::Good:
        platform::Log(platform::LogLevel::Info,
                      DeviceLabel(device) + " is good again after " + Seconds(line.ms));
        return;
    }
}

void LogPortUnavailable(std::u16string_view portName, std::string_view reason)
{
    platform::Log(platform::LogLevel::Error, "port " + ToUtf8(portName) +
                                                 " cannot be opened: " + std::string(reason));
}

} // namespace quenlor
