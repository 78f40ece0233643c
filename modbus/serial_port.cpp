#include "modbus/serial_port.h"

#include <string>

#include "common/text.h"
#include "modbus/device_log.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial_line.h"

namespace quenlor {

namespace {

// Both halves are applied even when the other fails: a line left without
// its timeouts would wait for ever on a silent slave.
bool ApplyLineSettings(OPort &port) REQUIRES(port.lock)
{
    platform::SerialLine &line = *port.handle;
    platform::LineSettings settings;
    if (!line.GetSettings(settings)) {
        return false;
    }
    settings.baudRate = port.baudRate;
    settings.binary = true;
    settings.parityCheck = port.parity != 0;
    settings.nullStrip = false;
    if (port.flowControl == 0) {
        settings.ctsOutFlow = true;
        settings.rtsControl = platform::RtsControl::Handshake;
    } else {
        settings.ctsOutFlow = false;
        settings.rtsControl = platform::RtsControl::Disable;
    }
    settings.byteSize = static_cast<uint8_t>(port.dataBits);
    settings.parity = static_cast<platform::Parity>(port.parity);
    return line.SetSettings(settings);
}

bool ApplyTimeouts(OPort &port, uint32_t timeout) REQUIRES(port.lock)
{
    platform::SerialLine &line = *port.handle;
    platform::LineTimeouts timeouts;
    // Every field is set below, so a failed read still lets them be written.
    bool ok = line.GetTimeouts(timeouts);
    // 35000 / baud is about three and a half characters of silence; a rate
    // of 0 has no character time, so the interval limit stays off.
    // A TCP connection has no character time: the gaps between its segments
    // say nothing about where a frame ends.
    const bool serial = line.Kind() == platform::LineKind::Serial;
    timeouts.readIntervalTimeout = serial && port.baudRate ? 35000 / port.baudRate : 0;
    timeouts.readTotalTimeoutMultiplier = 1;
    timeouts.readTotalTimeoutConstant = timeout;
    timeouts.writeTotalTimeoutMultiplier = 1;
    timeouts.writeTotalTimeoutConstant = timeout;
    return line.SetTimeouts(timeouts) && ok;
}

// The driver failed (EIO, a hang-up, ENXIO: the adapter was unplugged, say),
// which waiting will not mend: the line is closed, and the next exchange
// opens the port again by its name.
void CloseAfterDeviceError(OPort &port) REQUIRES(port.lock)
{
    port.handle.reset();
    port.needsSetup = true;
    std::u16string_view name(port.name);
    if (!name.empty() && name.back() == u':') {
        name.remove_suffix(1);
    }
    platform::Log(platform::LogLevel::Warning,
                  "port " + ToUtf8(name) +
                      " failed and is closed; the next exchange opens it again");
}

} // namespace

bool Open(OPort &port, uint32_t timeout)
{
    platform::Lock guard(port.lock);
    if (!port.handle) {
        if (port.name.empty() || port.name.back() != u':') {
            port.name.push_back(u':');
        }
        std::string error;
        port.handle = platform::OpenSerialLine(port.name, &error);
        if (!port.handle) {
            // One line when the port becomes unavailable, not one per poll.
            if (!port.openFailed) {
                port.openFailed = true;
                std::u16string_view name(port.name);
                LogPortUnavailable(name.substr(0, name.size() - 1), error);
            }
            return false;
        }
        port.transport.store(port.handle->Kind(), std::memory_order_relaxed);
        if (port.openFailed) {
            port.openFailed = false;
            platform::Log(platform::LogLevel::Info,
                          "port " + ToUtf8(port.name.substr(0, port.name.size() - 1)) +
                              " is open again");
        }
        port.needsSetup = true;
    }
    if (!port.needsSetup) {
        return true;
    }
    bool settingsApplied = ApplyLineSettings(port);
    bool timeoutsApplied = ApplyTimeouts(port, timeout);
    if (!settingsApplied || !timeoutsApplied) {
        return false;
    }
    port.needsSetup = false;
    return true;
}

namespace {

// One request and its answer, with the line held for them (another port's
// line may share its connection). False on a driver error.
bool ExchangeOnLine(platform::SerialLine &line, ModbusFrame &frame)
{
    platform::Lock exchange(line.ExchangeLock());
    // What is still waiting is the rest of an earlier, late or garbled
    // answer; read as the start of this one it would spoil this exchange too.
    line.PurgeInput();
    size_t written = 0;
    if (!line.Write(frame.buffer, frame.length, written)) {
        frame.Reset();
        return false;
    }
    if (written != frame.length) {
        frame.Reset();
        return true;
    }
    frame.Reset();
    while (!frame.IsComplete()) {
        size_t want = frame.BytesWanted();
        size_t got = 0;
        if (want == 0) {
            return true;
        }
        if (!line.Read(frame.buffer + frame.length, want, got)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        frame.length = static_cast<uint16_t>(frame.length + got);
    }
    frame.timestamp = platform::Clock::Current().SystemTime();
    frame.received = true;
    return true;
}

} // namespace

bool Transact(OPort &port, ModbusFrame &frame)
{
    platform::Lock guard(port.lock);
    if (!port.handle) {
        frame.Reset();
        return false;
    }
    if (!ExchangeOnLine(*port.handle, frame)) {
        // After the exchange has let the line go: closing it may end the
        // connection whose lock that was.
        CloseAfterDeviceError(port);
        return false;
    }
    return true;
}

size_t Drain(OPort &port, uint32_t silenceMs)
{
    // Each read waits at most `silenceMs`: a line that talks for longer
    // than this many of them is not waited for any more.
    constexpr int kMostReads = 16;
    platform::Lock guard(port.lock);
    if (!port.handle) {
        return 0;
    }
    platform::SerialLine &line = *port.handle;
    platform::Lock exchange(line.ExchangeLock());
    platform::LineTimeouts saved;
    if (!line.GetTimeouts(saved)) {
        line.PurgeInput();
        return 0;
    }
    // One read waits for the first byte up to the whole silence, and ends
    // at the gap after the bytes that came.
    platform::LineTimeouts quiet = saved;
    quiet.readTotalTimeoutMultiplier = 0;
    quiet.readTotalTimeoutConstant = silenceMs ? silenceMs : 1;
    line.SetTimeouts(quiet);
    uint8_t discard[256];
    size_t discarded = 0;
    bool silent = false;
    for (int i = 0; i < kMostReads && !silent; ++i) {
        size_t got = 0;
        if (!line.Read(discard, sizeof discard, got) || got == 0) {
            silent = true;
        }
        discarded += got;
    }
    if (!silent) {
        line.PurgeInput();
    }
    line.SetTimeouts(saved);
    return discarded;
}

void PurgeInput(OPort &port)
{
    platform::Lock guard(port.lock);
    if (port.handle) {
        port.handle->PurgeInput();
    }
}

} // namespace quenlor
