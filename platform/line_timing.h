// The timeout rules of a line's reads and writes, as the system's serial
// driver applies its COMMTIMEOUTS: a read ends when its bytes are in, when
// its total limit (multiplier * size + constant) has passed, or when the
// interval after its last byte has passed; a MAXDWORD interval with zero
// totals returns at once with what is waiting, and with a MAXDWORD
// multiplier and a constant it waits up to the constant for the first byte
// and returns what is there. Used by the lines that wait for their bytes
// themselves (a POSIX serial line, a TCP connection).
//
// Pure: the caller's clock gives the times, in microseconds, so a line may
// read it through its own test seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial_line.h"

namespace quenlor::platform {

// multiplier * size + constant ms, capped (at some 35 years) so that the
// arithmetic on microseconds cannot overflow; 0 means no total limit.
int64_t TotalLimitMs(uint32_t multiplier, uint32_t constant, size_t size);

// A wait in milliseconds that does not end before `us` has passed.
int WaitMs(int64_t us);

class ReadTiming {
public:
    // A read of `size` bytes under `timeouts` that began at `startUs`.
    ReadTiming(const LineTimeouts &timeouts, size_t size, int64_t startUs);

    // The read returns with what is waiting, without waiting for more.
    bool ReturnAtOnce() const { return returnAtOnce_; }
    // The read returns as soon as any byte has come.
    bool ReturnOnFirst() const { return returnOnFirst_; }

    // Bytes came at `nowUs`.
    void GotBytes(int64_t nowUs) { lastByteUs_ = nowUs; }

    // The wait for more input after `received` bytes, at `nowUs`: false
    // when the read's time is up; `waitMs` is -1 when nothing limits it.
    bool NextWait(size_t received, int64_t nowUs, int &waitMs) const;

private:
    bool returnAtOnce_ = false;
    bool returnOnFirst_ = false;
    int64_t totalMs_ = 0; // 0: no total limit
    uint32_t intervalMs_ = 0;
    int64_t startUs_;
    int64_t lastByteUs_ = 0;
};

} // namespace quenlor::platform
