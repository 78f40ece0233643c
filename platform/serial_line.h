// SerialLine: one open serial port, as the Modbus master sees it.
//
// The line settings and the five timeouts mirror the driver's DCB and
// COMMTIMEOUTS fields that the system uses; reads follow COMMTIMEOUTS
// semantics: a read of n bytes waits at most
//   readTotalTimeoutMultiplier * n + readTotalTimeoutConstant  ms in all, and
//   readIntervalTimeout ms between two bytes once the first has come
// (a value of 0 switches that limit off), and returns what has arrived. As
// with the driver, an interval of MAXDWORD with both totals 0 returns at once
// with what is waiting, and MAXDWORD for the interval and the multiplier with
// a constant in between returns as soon as one byte is in (or at the
// constant). The write total limit is writeTotalTimeoutMultiplier * n +
// writeTotalTimeoutConstant ms, 0 for none.
//
// The same interface carries a TCP connection to a Modbus TCP device or to
// a gateway that passes RTU frames (platform/tcp_line.h): Kind tells which,
// once, when the port is opened, and the frames of the port follow it.
//
// A SerialLine is used by one thread at a time (the port's lock serialises
// its users). An exchange, from the purge before a request to the last read
// of its answer, also holds the line's ExchangeLock: a line of its own
// returns a lock of its own, and TCP lines whose ports name one endpoint
// return the lock of the connection they share, so that their exchanges
// run in turn. Destroying it closes the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sync.h"

namespace quenlor::platform {

// RTS control modes, with the driver's values.
enum class RtsControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };

// Parity codes, with the driver's values.
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// Stop bit codes, with the driver's values.
enum class StopBits : uint8_t { One = 0, OnePointFive = 1, Two = 2 };

struct LineSettings {
    uint32_t baudRate = 9600;
    bool binary = true;
    bool parityCheck = false;
    bool nullStrip = false;
    bool ctsOutFlow = false;
    RtsControl rtsControl = RtsControl::Enable;
    uint8_t byteSize = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
};

// What a line carries: a serial device, or a TCP connection that speaks
// Modbus TCP (MBAP header, no checksum) or RTU frames.
enum class LineKind : uint8_t { Serial = 0, ModbusTcp = 1, RtuOverTcp = 2 };

struct LineTimeouts {
    uint32_t readIntervalTimeout = 0;
    uint32_t readTotalTimeoutMultiplier = 0;
    uint32_t readTotalTimeoutConstant = 0;
    uint32_t writeTotalTimeoutMultiplier = 0;
    uint32_t writeTotalTimeoutConstant = 0;
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    virtual LineKind Kind() const { return LineKind::Serial; }

    virtual bool GetSettings(LineSettings &settings) = 0;
    // False if the driver refuses any part of the settings; the line then
    // keeps its previous settings. (A POSIX line also fails when the device
    // does not take what was asked, as pseudo-terminals drop 7 data bits
    // and parity.)
    virtual bool SetSettings(const LineSettings &settings) = 0;
    virtual bool GetTimeouts(LineTimeouts &timeouts) = 0;
    virtual bool SetTimeouts(const LineTimeouts &timeouts) = 0;

    // Reads up to `size` bytes within the timeouts. False on a driver error;
    // otherwise `received` tells how many bytes arrived (0 on timeout).
    virtual bool Read(uint8_t *buffer, size_t size, size_t &received) = 0;
    // Writes the whole buffer within the write timeouts. False on a driver
    // error; `written` tells how many bytes went out.
    virtual bool Write(const uint8_t *data, size_t size, size_t &written) = 0;
    // Discards every byte received and not yet read.
    virtual bool PurgeInput() = 0;

    // Held by an exchange for its whole duration; taken under the port's
    // lock (common/lock_order.h). Re-entrant, so the line's own calls may
    // take it again.
    virtual CriticalSection &ExchangeLock() { return exchangeLock_; }

private:
    CriticalSection exchangeLock_;
};

// Opens the serial port `name` for reading and writing, without sharing.
// On POSIX, COM<n> and COM<n>: name the device that the port map gives
// (registry key HKEY_LOCAL_MACHINE\Software\Quenlor\Ports, string value
// COM<n>, default /dev/ttyS<n-1>); another name is opened only if the map
// lists it; only character devices are opened. On both systems a map value
// tcp://HOST:PORT or rtu+tcp://HOST:PORT gives a TCP connection instead
// (platform/tcp_endpoint.h). Null on failure, with the reason (the device
// path and the system's error text) in `error` if given.
std::unique_ptr<SerialLine> OpenSerialLine(std::u16string_view name, std::string *error = nullptr);

// Tests replace the opener (null restores the real one).
using SerialLineOpener = std::function<std::unique_ptr<SerialLine>(std::u16string_view name)>;
void SetSerialLineOpenerForTesting(SerialLineOpener opener);

} // namespace quenlor::platform
