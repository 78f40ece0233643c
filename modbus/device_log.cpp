/*
 * Turns the outcome of an exchange into device health, watch state and at most two log lines.
 * NoteExchange records the outcome in the health, then updates the watch in one locked step that
 * fills a Line, and only after that passes on a changed demotion and builds the text. The demoted
 * flag and its start tick set here are what MaySend and IsDemoted go by.
 */
#include "modbus/device_log.h"

#include <cstdio>
#include <string>

#include "common/text.h"
#include "modbus/demotion.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace quenlor {

namespace {

// What an exchange asks of the log, decided inside the watch's lock and
// written after it.
struct Line {
    enum Kind { None, Bad, Summary, Good } kind = None;
    bool demoted = false;   // the exchange demoted the device
    bool restored = false;  // the exchange ended a demotion
    uint32_t ms = 0;
    uint32_t failures = 0;
};

// Tenths are cut, not rounded: 65270 ms gives "65.2 s".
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
    // Loaded once, so that the threshold compared inside the lambda and the number in the demotion
    // line agree.
    const uint32_t after = demoteAfter.load();
    const Line line = device.watch.Update([&](DeviceWatchState &s) {
        Line l;
        if (outcome.Good()) {
            s.consecutiveFailures = 0;
            // Must be read before the flag is cleared on the next line, or no restoration would be
            // reported.
            l.restored = s.demoted;
            s.demoted = false;
            if (s.failing) {
                s.failing = false;
                l.kind = Line::Good;
                l.ms = tick - s.failingSinceTick;
                s.lastLineTick = tick;
                s.failuresSinceLine = 0;
            }
            return l;
        }
        // A port that cannot be opened fails at once and costs no timeout:
        // it is tried at every poll, so that a line that comes back is read
        // at once.
        if (outcome.cause != FailureCause::PortUnavailable) {
            ++s.consecutiveFailures;
        }
        // With a threshold of 3, the third counted failure in a row demotes. A failed probe finds
        // the flag already set, so it neither demotes again nor repeats the line; MaySend has
        // already begun its next period.
        if (after != 0 && !s.demoted && s.consecutiveFailures >= after) {
            s.demoted = true;
            s.demotedSinceTick = tick;
            l.demoted = true;
        }
        if (!s.failing) {
            s.failing = true;
            s.failingSinceTick = tick;
            s.lastLineTick = tick;
            // The failure that opens the bad state has its own line, so the summary count starts
            // at 0 after it.
            s.failuresSinceLine = 0;
            l.kind = Line::Bad;
            return l;
        }
        ++s.failuresSinceLine;
        // No timer runs: a summary is written only when an exchange fails, so the time it covers
        // can exceed a minute. With the last line at tick 1000, a failure at 60999 stays silent
        // and one at 61000 writes.
        if (tick - s.lastLineTick >= kSummaryPeriodMs) {
            l.kind = Line::Summary;
            l.ms = tick - s.lastLineTick;
            l.failures = s.failuresSinceLine;
            s.lastLineTick = tick;
            s.failuresSinceLine = 0;
        }
        return l;
    });
    // At most one of the two flags is set, so passing `demoted` also clears the health's mark on a
    // restoration.
    if (line.demoted || line.restored) {
        device.health.SetDemoted(line.demoted);
    }
    const std::string cause = DescribeFailure(outcome.cause, outcome.exceptionCode);
    if (line.demoted) {
        // The line of the failure that made it bad comes first.
        if (line.kind == Line::Bad) {
            platform::Log(platform::LogLevel::Warning,
                          DeviceLabel(device) + " is failing: " + cause);
        }
        platform::Log(platform::LogLevel::Warning,
                      DeviceLabel(device) + " is demoted after " +
                          std::to_string(after) + " failed exchanges: one probe every " +
                          Seconds(demoteForMs.load()) + " until it answers");
        return;
    }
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
