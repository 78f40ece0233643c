// Framing: what differs between the framings of a port, RTU, ASCII and
// Modbus TCP, as one table entry per framing. FramingOf chooses a port's
// entry in one place: a port whose line is a TCP connection (chosen when
// the port is opened, OPort::transport) speaks Modbus TCP or RTU as its
// port map value says; a serial line's data bits choose the rest (8: RTU,
// any other value: ASCII). The poll, the read requests and the writes take
// the limits and the frame factory from that entry instead of asking again.
//
// The entries are constants with static storage; FramingOf reads the
// port's persistent `dataBits`, which stays put while clients are
// connected, and its atomic `transport`.
#pragma once

#include <cstddef>
#include <memory>

#include "modbus/modbus_frame.h"
#include "tagdb/port.h"

namespace quenlor {

struct Framing {
    // Most data bytes one write-multiple request carries.
    size_t maxWriteBytes;
    // A run of registers spans fewer than this many from its start, so that
    // the answer fits in one frame. (Coil runs keep the protocol's limit in
    // both framings: their answers are small.)
    int registerSpanLimit;
    // A new, empty frame: a request is built into it with AppendByte.
    std::unique_ptr<ModbusFrame> (*newFrame)();
};

extern const Framing kRtuFraming;
extern const Framing kAsciiFraming;
extern const Framing kTcpFraming;

const Framing &FramingOf(const OPort &port);

// A new, empty frame in the framing of `port`.
inline std::unique_ptr<ModbusFrame> NewFrame(const OPort &port)
{
    return FramingOf(port).newFrame();
}

} // namespace quenlor
