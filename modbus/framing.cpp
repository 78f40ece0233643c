#include "modbus/framing.h"

#include "modbus/ascii_frame.h"
#include "modbus/rtu_frame.h"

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

} // namespace

// RTU: 123 registers (246 bytes) by the protocol, and runs of up to 123.
const Framing kRtuFraming = {246, 124, NewRtuFrame};

// ASCII doubles every byte: an answer of 123 registers needs 503 characters,
// more than a frame holds, so register runs stop one short; a write request
// of 240 data bytes is the most that 500 characters carry.
const Framing kAsciiFraming = {240, 123, NewAsciiFrame};

const Framing &FramingOf(const OPort &port)
{
    return port.dataBits == 8 ? kRtuFraming : kAsciiFraming;
}

} // namespace quenlor
