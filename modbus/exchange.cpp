/*
 * Runs one request and answer under the port's lock, from sending to the recorded outcome.
 */
#include "modbus/exchange.h"

#include "modbus/answer_check.h"
#include "modbus/device_log.h"
#include "modbus/serial_port.h"
#include "platform/clock.h"

namespace quenlor {

ExchangeOutcome Exchange(ODevice &device, OPort &port, ModbusFrame &frame)
{
    platform::Lock guard(port.lock);
    uint8_t request[6];
    // Copied before Transact, because the same frame holds the answer afterwards and CheckAnswer
    // needs both.
    for (size_t i = 0; i < 6; ++i) {
        request[i] = frame.MessageByte(i);
    }
    const bool whole = frame.MessageSize() >= 6;
    platform::Clock &clock = platform::Clock::Current();
    const uint32_t start = clock.TickCount();
    const bool usable = Transact(port, frame);
    ExchangeOutcome outcome;
    outcome.responseMs = clock.TickCount() - start;
    if (!usable) {
        outcome.cause = FailureCause::PortUnavailable;
    } else if (!whole) {
        outcome.cause = FailureCause::WrongAnswer;
    } else {
        outcome.cause = CheckAnswer(request, frame, outcome.exceptionCode);
    }
    // Bytes that still arrive after a failure are drained before the lock is released, so the next
    // exchange does not meet them; if there were some, a late answer is counted.
    if (!outcome.Good() && usable && Drain(port, device.params.timeout) > 0) {
        device.health.RecordLateAnswer();
    }
    NoteExchange(device, outcome);
    return outcome;
}

} // namespace quenlor
