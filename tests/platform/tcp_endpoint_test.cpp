// Port map values that name TCP endpoints: which values are endpoints,
// device paths or refused, and what opening a port of each gives.
#include "platform/tcp_endpoint.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reg_api.h"
#include "common/text.h"
#include "platform/log.h"
#include "platform/posix/port_map.h"
#include "tests/fixtures/temp_registry.h"

namespace quenlor::platform {
namespace {

using quenlor::testing::TempRegistry;

// The table feeds each value to ParsePortMapValue with its third argument left at the default,
// under which a device path is accepted; the last check passes false and sees the same path
// refused.
TEST(PortMapValue, EndpointsPathsAndRefusals)
{
    // Only rows whose form is Endpoint have kind, host and port compared. In the other rows
    // Serial, "" and 0 are fillers, so they say nothing about what the parser leaves in the
    // endpoint.
    struct Case {
        const char *value;
        PortMapForm form;
        LineKind kind;
        const char *host;
        uint16_t port;
    };
    // The rows pin the edges: 65535 passes while 0, 65536 and the zero-led 0502 fail. The scheme
    // matches in either case, but the host keeps its own ("Host"). An IPv6 host needs brackets,
    // which are stripped: [::1] gives ::1.
    const Case cases[] = {
        {"tcp://10.0.0.5:502", PortMapForm::Endpoint, LineKind::ModbusTcp, "10.0.0.5", 502},
        {"rtu+tcp://gateway-2.plant:4001", PortMapForm::Endpoint, LineKind::RtuOverTcp,
         "gateway-2.plant", 4001},
        {"TCP://Host:65535", PortMapForm::Endpoint, LineKind::ModbusTcp, "Host", 65535},
        {"tcp://[::1]:1502", PortMapForm::Endpoint, LineKind::ModbusTcp, "::1", 1502},
        {"/dev/ttyUSB0", PortMapForm::DevicePath, LineKind::Serial, "", 0},
        {"tcp://host", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://host:", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://:502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://host:0", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://host:65536", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://host:0502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://host:50x", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://user@host:502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://host:502/path", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://::1:502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"tcp://[::1]502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"udp://host:502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"ascii+tcp://host:502", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"ttyUSB0", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"/", PortMapForm::Invalid, LineKind::Serial, "", 0},
        {"", PortMapForm::Invalid, LineKind::Serial, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh endpoint for each row keeps a field left from the row before from passing a
        // check.
        TcpEndpoint endpoint;
        ASSERT_EQ(ParsePortMapValue(c.value, endpoint), c.form);
        if (c.form == PortMapForm::Endpoint) {
            EXPECT_EQ(endpoint.kind, c.kind);
            EXPECT_EQ(endpoint.host, c.host);
            EXPECT_EQ(endpoint.port, c.port);
        }
    }
    // Where the map takes no paths, a path is refused too.
    TcpEndpoint endpoint;
    EXPECT_EQ(ParsePortMapValue("/dev/ttyUSB0", endpoint, false), PortMapForm::Invalid);
}

TEST(PortMapValue, AnEndpointIsDescribedAsTheMapWritesIt)
{
    for (const char *value : {"tcp://10.0.0.5:502", "rtu+tcp://gw:4001", "tcp://[fe80::1]:502"}) {
        TcpEndpoint endpoint;
        ASSERT_EQ(ParsePortMapValue(value, endpoint), PortMapForm::Endpoint);
        EXPECT_EQ(Describe(endpoint), value);
    }
}

// Call this only while a TempRegistry is alive, since it writes under HKEY_LOCAL_MACHINE. A failed
// ASSERT returns from this helper alone; the calling test runs on.
void Map(std::u16string_view name, const std::string &value)
{
    HKEY key = nullptr;
    std::u16string keyName(posix::kPortMapKey);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string text = ToUtf16(value);
    // A string_view need not end in a null, so the name is copied to get one.
    std::u16string valueName(name);
    EXPECT_EQ(RegSetValueExW(key, valueName.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE *>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Collects log lines from construction to destruction, then puts the previous hook back. The hook
// holds this object's address, so the object must stay in place while installed.
class LogLines {
public:
    LogLines()
    {
        previous_ = SetLogHookForTesting([this](LogLevel, std::string_view line) {
            std::lock_guard<std::mutex> guard(mutex_);
            // The view is copied into a string, as its text may not outlast the call.
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { SetLogHookForTesting(previous_); }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    LogHook previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(PortMapValue, OpeningAPortGivesTheLineItsValueNames)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    Map(u"COM3", "tcp://127.0.0.1:1502");
    Map(u"COM4", "rtu+tcp://127.0.0.1:1502");
    LogLines log;
    // Not connected yet: the first exchange connects.
    auto tcp = OpenSerialLine(u"COM3:");
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->Kind(), LineKind::ModbusTcp);
    auto rtu = OpenSerialLine(u"COM4");
    ASSERT_NE(rtu, nullptr);
    EXPECT_EQ(rtu->Kind(), LineKind::RtuOverTcp);
    // Opening makes no connect attempt, so nothing has to listen on port 1502 and nothing is
    // logged.
    EXPECT_TRUE(log.Lines().empty());
}

TEST(PortMapValue, AValueOfNoKnownFormIsRefusedWithOneClearLine)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    Map(u"COM5", "udp://10.0.0.5:502");
    LogLines log;
    // Every attempt must return null, yet the three together may log just one line.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(OpenSerialLine(u"COM5:"), nullptr);
    }
    std::vector<std::string> lines = log.Lines();
    // ASSERT stops here on an empty log, before lines[0] is read.
    ASSERT_EQ(lines.size(), 1u);
    // The message names the port as COM5, without the colon it was opened with.
    EXPECT_EQ(lines[0], "port COM5: the port map value \"udp://10.0.0.5:502\" is neither a device "
                        "path nor tcp://HOST:PORT or rtu+tcp://HOST:PORT; the port is not opened");
}

} // namespace
} // namespace quenlor::platform
