/*
 * Sorts a port map value into device path, TCP endpoint or refusal, and writes the texts that name
 * ports and endpoints. ParsePortMapValue picks the form by prefix, then hands what follows the
 * scheme to ParseAuthority, which splits host from port and checks both as plain text, with no
 * lookup. The text that RefusedMapValueText builds is both the log line and the key by which
 * LogRefusedMapValue drops repeats. The set of those texts is the only state kept between calls.
 */
#include "platform/tcp_endpoint.h"

#include <set>

#include "common/text.h"
#include "platform/log.h"
#include "platform/sync.h"

namespace quenlor::platform {

namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// `port` is written only on success. Refusing a leading zero also rules out port 0, and the limit
// of five digits keeps the number at 99999 at most, so 65536 is caught by the range check and
// nothing can overflow.
bool ParsePort(std::string_view digits, uint16_t &port)
{
    if (digits.empty() || digits.size() > 5 || digits[0] == '0') {
        return false;
    }
    uint32_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number > 0xFFFF) {
        return false;
    }
    port = static_cast<uint16_t>(number);
    return true;
}

// A host name or IPv4 address: letters, digits, '-', '.' and '_'. Nothing
// that a resolver would read as something else (spaces, '@', '/').
bool IsHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool IsIpv6Text(std::string_view host)
{
    if (host.size() < 2 || host.size() > 45) {
        return false;
    }
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
                  c == ':' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return host.find(':') != std::string_view::npos;
}

bool ParseAuthority(std::string_view rest, TcpEndpoint &endpoint)
{
    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return false;
        }
        // For "[::1]:502" the bracket closes at index 4: the host is the 3 characters from index
        // 1, and the port starts at index 6.
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (!IsIpv6Text(host)) {
            return false;
        }
    } else {
        // An IPv6 address without brackets fails in this branch: "::1:502" splits into "::1" and
        // "502", and IsHostName takes no colon.
        size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!IsHostName(host)) {
            return false;
        }
    }
    if (!ParsePort(port, endpoint.port)) {
        return false;
    }
    endpoint.host = std::string(host);
    return true;
}

platform::CriticalSection refusedLock;
std::set<std::string> refusedLines GUARDED_BY(refusedLock);

} // namespace

PortMapForm ParsePortMapValue(std::string_view value, TcpEndpoint &endpoint, bool devicePaths)
{
    static constexpr std::string_view kTcp = "tcp://";
    static constexpr std::string_view kRtuTcp = "rtu+tcp://";
    // Filled in place of `endpoint`, which keeps its old content unless the whole value is good.
    TcpEndpoint parsed;
    std::string_view rest;
    if (StartsWithIgnoringCase(value, kTcp)) {
        parsed.kind = LineKind::ModbusTcp;
        rest = value.substr(kTcp.size());
    } else if (StartsWithIgnoringCase(value, kRtuTcp)) {
        parsed.kind = LineKind::RtuOverTcp;
        rest = value.substr(kRtuTcp.size());
    } else if (devicePaths && value.size() > 1 && value[0] == '/' &&
               value.find('\0') == std::string_view::npos) {
        return PortMapForm::DevicePath;
    } else {
        return PortMapForm::Invalid;
    }
    if (!ParseAuthority(rest, parsed)) {
        return PortMapForm::Invalid;
    }
    endpoint = std::move(parsed);
    return PortMapForm::Endpoint;
}

std::string Describe(const TcpEndpoint &endpoint)
{
    std::string text = endpoint.kind == LineKind::RtuOverTcp ? "rtu+tcp://" : "tcp://";
    // IsHostName refuses a colon, so a parsed host that has one came in brackets; putting them
    // back lets ParsePortMapValue read the text again.
    if (endpoint.host.find(':') != std::string::npos) {
        text += "[" + endpoint.host + "]";
    } else {
        text += endpoint.host;
    }
    return text + ":" + std::to_string(endpoint.port);
}

std::string PortLabel(std::u16string_view portName)
{
    // COM5 and COM5: must give one label, or the same refusal would be logged once under each.
    if (!portName.empty() && portName.back() == u':') {
        portName.remove_suffix(1);
    }
    return "port " + ToUtf8(portName);
}

std::string RefusedMapValueText(std::u16string_view portName, std::string_view value)
{
    return PortLabel(portName) + ": the port map value \"" + std::string(value) +
           "\" is neither a device path nor tcp://HOST:PORT or rtu+tcp://HOST:PORT; the port "
           "is not opened";
}

void LogRefusedMapValue(std::u16string_view portName, std::string_view value)
{
    std::string line = RefusedMapValueText(portName, value);
    {
        // Held for the set alone and released before Log, so no other lock is taken under it. A
        // new value for the same port makes a new text and is logged; going back to an earlier
        // value is not.
        Lock guard(refusedLock);
        if (!refusedLines.insert(line).second) {
            return;
        }
    }
    Log(LogLevel::Error, line);
}

} // namespace quenlor::platform
