#include "platform/tcp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace quenlor::platform::os {

namespace {

std::string ErrorText(int code)
{
    char text[256];
    // The GNU strerror_r, which returns its text (maybe not in `text`).
    return strerror_r(code, text, sizeof text);
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One address: a non-blocking connect that poll waits out. The socket on
// success, else -1 with `error` set.
int ConnectOne(const TcpAddress &address, int64_t deadline, std::string &error)
{
    int fd = ::socket(address.family, address.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      address.protocol);
    if (fd < 0) {
        error = ErrorText(errno);
        return -1;
    }
    int status = ::connect(fd, reinterpret_cast<const sockaddr *>(address.bytes),
                           static_cast<socklen_t>(address.length));
    if (status != 0 && errno == EINPROGRESS) {
        for (;;) {
            int64_t left = deadline - NowMs();
            if (left <= 0) {
                error = "no answer to the connection request in time";
                ::close(fd);
                return -1;
            }
            pollfd wait{fd, POLLOUT, 0};
            int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                error = ErrorText(errno);
                ::close(fd);
                return -1;
            }
            if (ready > 0) {
                break;
            }
        }
        int code = 0;
        socklen_t size = sizeof code;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
            code = errno;
        }
        status = code == 0 ? 0 : -1;
        errno = code;
    }
    if (status != 0) {
        error = ErrorText(errno);
        ::close(fd);
        return -1;
    }
    // Requests are small and answered one at a time: each goes out at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

TcpLookup TcpResolve(const TcpEndpoint &endpoint, bool numericOnly,
                     std::vector<TcpAddress> &addresses, std::string &error)
{
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG);
    addrinfo *found = nullptr;
    const std::string service = std::to_string(endpoint.port);
    int status = ::getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
    if (status == EAI_NONAME && numericOnly) {
        return TcpLookup::NotNumeric;
    }
    if (status != 0) {
        error = status == EAI_SYSTEM ? ErrorText(errno) : gai_strerror(status);
        return TcpLookup::Failed;
    }
    AppendAddresses(found, addresses);
    ::freeaddrinfo(found);
    if (addresses.empty()) {
        error = "the name has no address";
        return TcpLookup::Failed;
    }
    return TcpLookup::Found;
}

TcpSocket TcpConnect(const std::vector<TcpAddress> &addresses, int timeoutMs, std::string &error)
{
    const int64_t deadline = NowMs() + timeoutMs;
    int fd = -1;
    for (size_t i = 0; i < addresses.size() && fd < 0; ++i) {
        fd = ConnectOne(addresses[i], deadline, error);
    }
    return fd < 0 ? kNoSocket : TcpSocket{fd};
}

void TcpClose(TcpSocket socket)
{
    ::close(static_cast<int>(socket));
}

long TcpSend(TcpSocket socket, const uint8_t *data, size_t size, std::string &error)
{
    for (;;) {
        ssize_t done = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (done >= 0) {
            return static_cast<long>(done);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return kTcpWouldBlock;
        }
        error = ErrorText(errno);
        return kTcpFailed;
    }
}

long TcpReceive(TcpSocket socket, uint8_t *buffer, size_t size, std::string &error)
{
    for (;;) {
        ssize_t got = ::recv(static_cast<int>(socket), buffer, size, MSG_DONTWAIT);
        if (got > 0) {
            return static_cast<long>(got);
        }
        if (got == 0) {
            error = "closed by the peer";
            return kTcpFailed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return kTcpWouldBlock;
        }
        error = ErrorText(errno);
        return kTcpFailed;
    }
}

int TcpWait(TcpSocket socket, bool forWrite, int timeoutMs, std::string &error)
{
    pollfd wait{static_cast<int>(socket), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int ready = ::poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        error = ErrorText(errno);
        return -1;
    }
    // An error or a hang-up is found by the transfer that follows.
    return ready > 0 ? 1 : 0;
}

} // namespace quenlor::platform::os
