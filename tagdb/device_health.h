// DeviceHealth: the run-time record of how a device's exchanges have gone.
// It holds the counters and texts that the diagnostics items of the device
// show, the device's state ("good", "failing", "demoted", "not polled") and
// the run of consecutive failures that demotion counts.
//
// The Modbus master records every exchange of the device with
// RecordSuccess or RecordFailure, and every late answer that it discards
// with RecordLateAnswer; readers take a Snapshot. Every member is guarded by
// the record's own lock, a leaf held for a few instructions (never while
// taking another lock or calling out of the system), so a snapshot is
// consistent and any thread may record or read at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/com_types.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

enum class DeviceState : uint8_t { NotPolled, Good, Failing, Demoted };

// Why an exchange failed.
enum class FailureCause : uint8_t {
    None,
    PortUnavailable, // the line or connection could not be opened or used
    Timeout,         // no complete answer within the device's timeout
    Checksum,        // a whole frame whose CRC or LRC is wrong
    Exception,       // an exception response; `exceptionCode` says which
    WrongAnswer,     // the answer of another slave or function
    ShortAnswer,     // an answer shorter or longer than the request implies
};

// The text of a state, as the diagnostics item `State` gives it.
const char16_t *DeviceStateText(DeviceState state);

// The name of a Modbus exception code ("illegal data address"); "unknown
// exception" for a code that the protocol does not define.
const char *ExceptionName(uint8_t code);

// One line of text for a failure, as the log and `LastError` give it:
// "no answer within the timeout", "exception response 2 (illegal data
// address)", ...
std::string DescribeFailure(FailureCause cause, uint8_t exceptionCode);

struct DeviceHealthSnapshot {
    DeviceState state = DeviceState::NotPolled;
    uint32_t requests = 0;
    uint32_t failures = 0;
    uint32_t timeouts = 0;
    uint32_t checksumErrors = 0;
    uint32_t exceptions = 0;
    uint32_t lateAnswers = 0;
    uint32_t consecutiveFailures = 0;
    uint8_t lastException = 0;
    FailureCause lastCause = FailureCause::None;
    std::string lastError;     // empty until the first failure
    FILETIME lastGood{};       // zero until the first good answer
    FILETIME failingSince{};   // when the current run of failures began
    uint32_t responseMs = 0;   // round trip of the last exchange
};

class DeviceHealth {
public:
    DeviceHealth() = default;
    DeviceHealth(const DeviceHealth &) = delete;
    DeviceHealth &operator=(const DeviceHealth &) = delete;

    // A good answer `responseMs` after its request, at `now`: the state
    // becomes good and the run of failures ends. Returns the state before.
    DeviceState RecordSuccess(uint32_t responseMs, FILETIME now);
    // A failed exchange: counts it under its cause, keeps its text as the
    // last error, and the state becomes failing (unless it is demoted).
    // Returns the state before.
    DeviceState RecordFailure(FailureCause cause, uint8_t exceptionCode, uint32_t responseMs,
                              FILETIME now);
    // Bytes of an answer that came too late, discarded before the next
    // request.
    void RecordLateAnswer();
    // Demotion is decided by the master; the record only keeps the state.
    void SetDemoted(bool demoted);

    DeviceHealthSnapshot Snapshot() const;

private:
    mutable platform::CriticalSection lock_;
    DeviceHealthSnapshot data_ GUARDED_BY(lock_);
};

} // namespace quenlor
