// TcpEndpoint: a TCP endpoint that a port map value names instead of a
// serial device, and the reading of such values.
//
// A value is one of three forms: a device path (it starts with '/', on
// POSIX hosts), tcp://HOST:PORT (Modbus TCP) or rtu+tcp://HOST:PORT (RTU
// frames over the connection). HOST is a name, an IPv4 address or an IPv6
// address in brackets ([::1]); PORT is a decimal number from 1 to 65535.
// The scheme is read without regard to case. Anything else is no value a
// port can use, and the caller refuses it with the text Describe gives.
//
// Pure functions over their arguments, but for LogRefusedMapValue, which
// keeps the lines it has logged under a leaf lock of its own
// (common/lock_order.h); all are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial_line.h"

namespace quenlor::platform {

struct TcpEndpoint {
    LineKind kind = LineKind::ModbusTcp;
    std::string host; // without the brackets of an IPv6 address
    uint16_t port = 0;
};

enum class PortMapForm { DevicePath, Endpoint, Invalid };

// What `value` is; fills `endpoint` when it is an endpoint. A device path
// is recognised only when `devicePaths` allows it (Windows names its COM
// ports itself and takes no paths from the map).
PortMapForm ParsePortMapValue(std::string_view value, TcpEndpoint &endpoint,
                              bool devicePaths = true);

// The endpoint as the map writes it: "tcp://10.0.0.5:502".
std::string Describe(const TcpEndpoint &endpoint);

// "port COM5" for the port COM5 or COM5:, as the log names it.
std::string PortLabel(std::u16string_view portName);

// The log line of a port whose map value cannot be used.
std::string RefusedMapValueText(std::u16string_view portName, std::string_view value);

// Logs that line, once for each port and value: a port that cannot be
// opened is tried again at every exchange.
void LogRefusedMapValue(std::u16string_view portName, std::string_view value);

} // namespace quenlor::platform
