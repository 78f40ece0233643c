#include "platform/line_timing.h"

#include <algorithm>

namespace quenlor::platform {

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

} // namespace

int64_t TotalLimitMs(uint32_t multiplier, uint32_t constant, size_t size)
{
    constexpr uint64_t kCapMs = uint64_t{1} << 40;
    uint64_t product =
        multiplier != 0 && size > kCapMs / multiplier ? kCapMs : uint64_t{multiplier} * size;
    return static_cast<int64_t>(std::min(product + constant, kCapMs));
}

int WaitMs(int64_t us)
{
    return static_cast<int>(std::clamp<int64_t>((us + 999) / 1000, 0, 0x7FFFFFFF));
}

ReadTiming::ReadTiming(const LineTimeouts &t, size_t size, int64_t startUs) : startUs_(startUs)
{
    returnAtOnce_ = t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == 0 &&
                    t.readTotalTimeoutConstant == 0;
    returnOnFirst_ = t.readIntervalTimeout == kMaxDword &&
                     t.readTotalTimeoutMultiplier == kMaxDword && t.readTotalTimeoutConstant > 0 &&
                     t.readTotalTimeoutConstant < kMaxDword;
    if (returnOnFirst_) {
        totalMs_ = t.readTotalTimeoutConstant;
    } else if (!returnAtOnce_) {
        totalMs_ = TotalLimitMs(t.readTotalTimeoutMultiplier, t.readTotalTimeoutConstant, size);
        intervalMs_ = t.readIntervalTimeout;
    }
}

bool ReadTiming::NextWait(size_t received, int64_t nowUs, int &waitMs) const
{
    bool limited = totalMs_ > 0;
    int64_t deadline = startUs_ + totalMs_ * 1000;
    if (intervalMs_ > 0 && received > 0) {
        int64_t intervalEnd = lastByteUs_ + static_cast<int64_t>(intervalMs_) * 1000;
        deadline = limited ? std::min(deadline, intervalEnd) : intervalEnd;
        limited = true;
    }
    waitMs = -1;
    if (limited) {
        int64_t left = deadline - nowUs;
        if (left <= 0) {
            return false;
        }
        waitMs = WaitMs(left);
    }
    return true;
}

} // namespace quenlor::platform
