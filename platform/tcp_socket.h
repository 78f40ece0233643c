// The socket calls of a TCP line, one body per OS (posix/tcp_socket.cpp,
// win32/tcp_socket.cpp), so that platform/tcp_line.cpp keeps the timing
// and the connection's life in one place for both. Internal to the
// platform layer.
//
// A socket is a non-blocking, connected stream socket with TCP_NODELAY set,
// or kNoSocket. Errors come back as the system's text. The calls keep no
// state of their own and are safe from any thread on different sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tcp_endpoint.h"

namespace quenlor::platform::os {

using TcpSocket = intptr_t;
inline constexpr TcpSocket kNoSocket = -1;

// One address of an endpoint, as the system's resolver gives it.
struct TcpAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    size_t length = 0;
    alignas(8) unsigned char bytes[128] = {}; // a sockaddr_storage
};

// Appends the addresses of the system resolver's list (an addrinfo chain),
// in its order, for the bodies of TcpResolve.
template <typename AddressInfo>
void AppendAddresses(const AddressInfo *list, std::vector<TcpAddress> &addresses)
{
    for (const AddressInfo *a = list; a != nullptr; a = a->ai_next) {
        TcpAddress address;
        if (a->ai_addrlen > sizeof address.bytes) {
            continue;
        }
        address.family = a->ai_family;
        address.socketType = a->ai_socktype;
        address.protocol = a->ai_protocol;
        address.length = a->ai_addrlen;
        std::memcpy(address.bytes, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
}

enum class TcpLookup {
    Found,      // `addresses` holds at least one address
    NotNumeric, // asked for a numeric host only, and the host is a name
    Failed,     // `error` tells why
};

// The addresses of `endpoint`. With `numericOnly`, only a host written as
// an IPv4 or IPv6 address is resolved, which never waits; otherwise a name
// is looked up, which waits as long as the system's resolver does.
TcpLookup TcpResolve(const TcpEndpoint &endpoint, bool numericOnly,
                     std::vector<TcpAddress> &addresses, std::string &error);

// Connects within `timeoutMs`, trying each of `addresses` in turn.
// kNoSocket on failure, with `error` telling why.
TcpSocket TcpConnect(const std::vector<TcpAddress> &addresses, int timeoutMs, std::string &error);
void TcpClose(TcpSocket socket);

// Results of a transfer: the bytes moved (> 0), kTcpWouldBlock, or
// kTcpFailed (an error, with `error` set; a receive that finds the
// connection closed by the peer fails too).
inline constexpr long kTcpWouldBlock = 0;
inline constexpr long kTcpFailed = -1;
long TcpSend(TcpSocket socket, const uint8_t *data, size_t size, std::string &error);
long TcpReceive(TcpSocket socket, uint8_t *buffer, size_t size, std::string &error);

// Waits up to `timeoutMs` (-1: no limit) until the socket can be read (or
// written, when `forWrite`). 1 ready, 0 timed out, -1 error (`error` set).
int TcpWait(TcpSocket socket, bool forWrite, int timeoutMs, std::string &error);

} // namespace quenlor::platform::os
