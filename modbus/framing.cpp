#include "modbus/framing.h"

#include "modbus/ascii_frame.h"
#include "modbus/rtu_frame.h"
#include "modbus/tcp_frame.h"

namespace quenlor {

namespace {

std::unique_ptr<ModbusFrame> NewRtuFrame()
{
    return std::make_unique<ModbusRtuFrame>();
}

std::unique_ptr<ModbusFrame> NewAsciiFrame()
{
    return std::make_unique<ModbusAsciiFrame>();
}

std::unique_ptr<ModbusFrame> NewTcpFrame()
{
    return std::make_unique<ModbusTcpFrame>();
}

} // namespace

// RTU: 123 registers (246 bytes) by the protocol, and runs of up to 123.
const Framing kRtuFraming = {246, 124, NewRtuFrame};

// ASCII doubles every byte: an answer of 123 registers needs 503 characters,
// more than a frame holds, so register runs stop one short; a write request
// of 240 data bytes is the most that 500 characters carry.
const Framing kAsciiFraming = {240, 123, NewAsciiFrame};

// Modbus TCP: the protocol's limits, as in RTU; 7 header bytes and 246 of
// data fit a frame with room to spare.
const Framing kTcpFraming = {246, 124, NewTcpFrame};

const Framing &FramingOf(const OPort &port)
{
    switch (port.transport.load(std::memory_order_relaxed)) {
    case platform::LineKind::ModbusTcp:
        return kTcpFraming;
    case platform::LineKind::RtuOverTcp:
        return kRtuFraming;
    case platform::LineKind::Serial:
        break;
    }
    return port.dataBits == 8 ? kRtuFraming : kAsciiFraming;
}

} // namespace quenlor
