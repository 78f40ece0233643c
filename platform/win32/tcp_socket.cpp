#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <mutex>

#include "platform/tcp_socket.h"

namespace quenlor::platform::os {

namespace {

std::string ErrorText(int code)
{
    char *text = nullptr;
    DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result;
    if (size != 0 && text != nullptr) {
        result.assign(text, size);
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                                   result.back() == ' ' || result.back() == '.')) {
            result.pop_back();
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return result.empty() ? "socket error " + std::to_string(code) : result;
}

// Winsock is started once for the process and left running: the module
// may be loaded and unloaded by a client that uses Winsock itself.
bool StartWinsock(std::string &error)
{
    static std::once_flag once;
    static int status = 0;
    std::call_once(once, [] {
        WSADATA data;
        status = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (status != 0) {
        error = ErrorText(status);
        return false;
    }
    return true;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// 1 ready, 0 timed out, -1 error.
int Select(SOCKET s, bool forWrite, int timeoutMs, bool watchErrors)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr,
                   watchErrors ? &failed : nullptr, timeoutMs < 0 ? nullptr : &limit);
    if (n == SOCKET_ERROR) {
        return -1;
    }
    return n > 0 ? 1 : 0;
}

SOCKET ConnectOne(const TcpAddress &address, int64_t deadline, std::string &error)
{
    SOCKET s = socket(address.family, address.socketType, address.protocol);
    if (s == INVALID_SOCKET) {
        error = ErrorText(WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = ErrorText(WSAGetLastError());
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (connect(s, reinterpret_cast<const sockaddr *>(address.bytes),
                static_cast<int>(address.length)) != 0) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            error = ErrorText(code);
            closesocket(s);
            return INVALID_SOCKET;
        }
        int64_t left = deadline - NowMs();
        int ready = left > 0 ? Select(s, true, static_cast<int>(left), true) : 0;
        if (ready <= 0) {
            error = ready == 0 ? "no answer to the connection request in time"
                               : ErrorText(WSAGetLastError());
            closesocket(s);
            return INVALID_SOCKET;
        }
        int soError = 0;
        int size = sizeof soError;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &size) != 0) {
            soError = WSAGetLastError();
        }
        if (soError != 0) {
            error = ErrorText(soError);
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

} // namespace

TcpLookup TcpResolve(const TcpEndpoint &endpoint, bool numericOnly,
                     std::vector<TcpAddress> &addresses, std::string &error)
{
    addresses.clear();
    if (!StartWinsock(error)) {
        return TcpLookup::Failed;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(endpoint.port);
    int status = getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
    if (status == EAI_NONAME && numericOnly) {
        return TcpLookup::NotNumeric;
    }
    if (status != 0) {
        error = ErrorText(status);
        return TcpLookup::Failed;
    }
    AppendAddresses(found, addresses);
    freeaddrinfo(found);
    if (addresses.empty()) {
        error = "the name has no address";
        return TcpLookup::Failed;
    }
    return TcpLookup::Found;
}

TcpSocket TcpConnect(const std::vector<TcpAddress> &addresses, int timeoutMs, std::string &error)
{
    if (!StartWinsock(error)) {
        return kNoSocket;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    SOCKET s = INVALID_SOCKET;
    for (size_t i = 0; i < addresses.size() && s == INVALID_SOCKET; ++i) {
        s = ConnectOne(addresses[i], deadline, error);
    }
    return s == INVALID_SOCKET ? kNoSocket : static_cast<TcpSocket>(s);
}

void TcpClose(TcpSocket socket)
{
    closesocket(static_cast<SOCKET>(socket));
}

long TcpSend(TcpSocket socket, const uint8_t *data, size_t size, std::string &error)
{
    int count = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    int done = send(static_cast<SOCKET>(socket), reinterpret_cast<const char *>(data), count, 0);
    if (done >= 0) {
        return done;
    }
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
        return kTcpWouldBlock;
    }
    error = ErrorText(code);
    return kTcpFailed;
}

long TcpReceive(TcpSocket socket, uint8_t *buffer, size_t size, std::string &error)
{
    int count = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    int got = recv(static_cast<SOCKET>(socket), reinterpret_cast<char *>(buffer), count, 0);
    if (got > 0) {
        return got;
    }
    if (got == 0) {
        error = "closed by the peer";
        return kTcpFailed;
    }
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
        return kTcpWouldBlock;
    }
    error = ErrorText(code);
    return kTcpFailed;
}

int TcpWait(TcpSocket socket, bool forWrite, int timeoutMs, std::string &error)
{
    int ready = Select(static_cast<SOCKET>(socket), forWrite, timeoutMs, false);
    if (ready < 0) {
        error = ErrorText(WSAGetLastError());
    }
    return ready;
}

} // namespace quenlor::platform::os
