#include "tagdb/device_health.h"

namespace quenlor {

const char16_t *DeviceStateText(DeviceState state)
{
    switch (state) {
    case DeviceState::Good:
        return u"good";
    case DeviceState::Failing:
        return u"failing";
    case DeviceState::Demoted:
        return u"demoted";
    case DeviceState::NotPolled:
        break;
    }
    return u"not polled";
}

const char *ExceptionName(uint8_t code)
{
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x08:
        return "memory parity error";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

std::string DescribeFailure(FailureCause cause, uint8_t exceptionCode)
{
    switch (cause) {
    case FailureCause::None:
        return {};
    case FailureCause::PortUnavailable:
        return "port unavailable";
    case FailureCause::Timeout:
        return "no answer within the timeout";
    case FailureCause::Checksum:
        return "checksum error";
    case FailureCause::Exception:
        return "exception response " + std::to_string(exceptionCode) + " (" +
               ExceptionName(exceptionCode) + ")";
    case FailureCause::WrongAnswer:
        return "answer of another slave or function";
    case FailureCause::ShortAnswer:
        return "short answer";
    }
    return {};
}

DeviceState DeviceHealth::RecordSuccess(uint32_t responseMs, FILETIME now)
{
    platform::Lock hold(lock_);
    const DeviceState before = data_.state;
    ++data_.requests;
    data_.responseMs = responseMs;
    data_.lastGood = now;
    data_.consecutiveFailures = 0;
    data_.failingSince = FILETIME{};
    data_.state = DeviceState::Good;
    return before;
}

DeviceState DeviceHealth::RecordFailure(FailureCause cause, uint8_t exceptionCode,
                                        uint32_t responseMs, FILETIME now)
{
    platform::Lock hold(lock_);
    const DeviceState before = data_.state;
    ++data_.requests;
    ++data_.failures;
    switch (cause) {
    case FailureCause::Timeout:
        ++data_.timeouts;
        break;
    case FailureCause::Checksum:
        ++data_.checksumErrors;
        break;
    case FailureCause::Exception:
        ++data_.exceptions;
        data_.lastException = exceptionCode;
        break;
    default:
        break;
    }
    data_.responseMs = responseMs;
    data_.lastCause = cause;
    data_.lastError = DescribeFailure(cause, exceptionCode);
    if (data_.consecutiveFailures++ == 0) {
        data_.failingSince = now;
    }
    if (data_.state != DeviceState::Demoted) {
        data_.state = DeviceState::Failing;
    }
    return before;
}

void DeviceHealth::RecordLateAnswer()
{
    platform::Lock hold(lock_);
    ++data_.lateAnswers;
}

void DeviceHealth::SetDemoted(bool demoted)
{
    platform::Lock hold(lock_);
    if (demoted) {
        data_.state = DeviceState::Demoted;
    } else if (data_.state == DeviceState::Demoted) {
        data_.state = data_.consecutiveFailures ? DeviceState::Failing : DeviceState::Good;
    }
}

DeviceHealthSnapshot DeviceHealth::Snapshot() const
{
    platform::Lock hold(lock_);
    return data_;
}

} // namespace quenlor
