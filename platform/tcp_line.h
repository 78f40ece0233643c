// A TCP connection as a line of a port: a Modbus TCP device, or a gateway
// that passes RTU frames on to a serial line.
//
// It implements SerialLine so that the port and the protocol core above it
// stay as they are. Line settings are accepted and kept but change nothing;
// the timeouts have the meaning they have on a serial line (reads wait at
// most multiplier * n + constant ms, and the interval between two bytes),
// and the read total constant, which the port sets to the device's
// timeout, is also the time a connect may take, the lookup of a host name
// included (platform/host_lookup.h). The connection is made by
// the first write, that is at the start of an exchange; when it fails, or
// a read or write finds it broken or closed by the peer, it is closed, and
// the next exchange connects again. Failures to connect are logged once
// per change of their cause, and the first connect after one is logged;
// each line names its port and the endpoint.
//
// The lines of every port whose map value names one endpoint (the same
// scheme, the same host without regard to case, the same TCP port) share
// one connection: each line keeps its own settings, timeouts and name, and
// the connection (its socket, what the last purge left, the last failure
// logged) belongs to all of them. The first line opened for an endpoint
// makes the connection's record, the last one destroyed closes it. The
// exchanges of the lines run in turn: ExchangeLock is the connection's
// lock (common/lock_order.h), which the exchange holds from the purge
// before its request to the last read of its answer.
//
// A line is used by one thread at a time (its port's lock); lines sharing
// a connection may be used by several threads at once, as every read,
// write and purge also takes the connection's lock.
#pragma once

#include <memory>
#include <string_view>

#include "platform/serial_line.h"
#include "platform/tcp_endpoint.h"

namespace quenlor::platform {

// A line to `endpoint` for the port `portName` (which names it in the
// log), over the connection of that endpoint that the lines of other ports
// have open, or else over a new one that is not connected yet.
std::unique_ptr<SerialLine> OpenTcpLine(std::u16string_view portName, const TcpEndpoint &endpoint);

} // namespace quenlor::platform
