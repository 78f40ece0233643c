// Framing: what differs between the two framings of a serial line, RTU and
// ASCII, as one table entry per framing. A port's data bits choose its entry
// (8: RTU, any other value: ASCII) in one place, FramingOf; the poll, the
// read requests and the writes take the limits and the frame factory from
// that entry instead of asking the data bits again.
//
// The entries are constants with static storage; FramingOf reads only the
// port's persistent `dataBits`, which stays put while clients are connected.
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

const Framing &FramingOf(const OPort &port);

// A new, empty frame in the framing of `port`.
inline std::unique_ptr<ModbusFrame> NewFrame(const OPort &port)
{
    return FramingOf(port).newFrame();
}

} // namespace quenlor
