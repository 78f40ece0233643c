// The POSIX serial line on real pseudo-terminal pairs: settings, COMMTIMEOUTS
// reads, writes, the system-call seam, and which names and paths it opens.
#include "platform/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/reg_api.h"
#include "common/text.h"
#include "platform/posix/port_map.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/serial_syscalls.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"

namespace quenlor::platform {
namespace {

using posix::OpenSerialDevice;
using quenlor::testing::PtyPair;
using quenlor::testing::TempRegistry;
using Ms = std::chrono::milliseconds;

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// Generous: the bound only catches a read that waits far too long, even on
// a loaded machine.
constexpr int64_t kSlackMs = 500;

int64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - since).count();
}

class PtyLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        line = OpenSerialDevice(pty.SlavePath());
        ASSERT_NE(line, nullptr);
    }

    LineTimeouts ReadTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant)
    {
        LineTimeouts timeouts;
        timeouts.readIntervalTimeout = interval;
        timeouts.readTotalTimeoutMultiplier = multiplier;
        timeouts.readTotalTimeoutConstant = constant;
        return timeouts;
    }

    // Writes from the far end and waits until the line can read the bytes.
    void FarEndSends(const std::vector<uint8_t> &bytes)
    {
        ASSERT_TRUE(pty.Write(bytes));
        ASSERT_TRUE(pty.WaitUntilSlaveReadable());
    }

    PtyPair pty;
    std::unique_ptr<SerialLine> line;
};

TEST_F(PtyLine, SettingsAreAppliedToTheDeviceAndReadBack)
{
    LineSettings wanted;
    wanted.baudRate = 19200;
    wanted.parityCheck = false;
    wanted.ctsOutFlow = true;
    wanted.rtsControl = RtsControl::Handshake;
    wanted.byteSize = 8;
    wanted.parity = Parity::None;
    wanted.stopBits = StopBits::Two;
    ASSERT_TRUE(line->SetSettings(wanted));

    LineSettings back;
    ASSERT_TRUE(line->GetSettings(back));
    EXPECT_EQ(back.baudRate, 19200u);
    EXPECT_TRUE(back.binary);
    EXPECT_FALSE(back.parityCheck);
    EXPECT_FALSE(back.nullStrip);
    EXPECT_TRUE(back.ctsOutFlow);
    EXPECT_EQ(back.rtsControl, RtsControl::Handshake);
    EXPECT_EQ(back.byteSize, 8);
    EXPECT_EQ(back.parity, Parity::None);
    EXPECT_EQ(back.stopBits, StopBits::Two);

    termios device{};
    ASSERT_EQ(tcgetattr(pty.SlaveFd(), &device), 0);
    EXPECT_EQ(cfgetospeed(&device), static_cast<speed_t>(B19200));
    EXPECT_EQ(device.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(device.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(device.c_cflag & CSTOPB, 0u);

    // Without handshake the flag goes; the RTS mode stays as asked.
    wanted.baudRate = 115200;
    wanted.ctsOutFlow = false;
    wanted.rtsControl = RtsControl::Disable;
    wanted.stopBits = StopBits::One;
    wanted.parityCheck = true;
    ASSERT_TRUE(line->SetSettings(wanted));
    ASSERT_TRUE(line->GetSettings(back));
    EXPECT_EQ(back.baudRate, 115200u);
    EXPECT_FALSE(back.ctsOutFlow);
    EXPECT_EQ(back.rtsControl, RtsControl::Disable);
    EXPECT_TRUE(back.parityCheck);
    EXPECT_EQ(back.stopBits, StopBits::One);
    ASSERT_EQ(tcgetattr(pty.SlaveFd(), &device), 0);
    EXPECT_EQ(device.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(device.c_iflag & INPCK, 0u);
}

TEST_F(PtyLine, RefusedSettingsFailAndLeaveTheLineAsItWas)
{
    LineSettings good;
    good.baudRate = 38400;
    ASSERT_TRUE(line->SetSettings(good));

    struct Case {
        const char *what;
        LineSettings settings;
    };
    auto with = [&](auto change) {
        LineSettings s = good;
        change(s);
        return s;
    };
    const Case cases[] = {
        // A pseudo-terminal carries 8 data bits without parity only.
        {"7 data bits", with([](LineSettings &s) { s.byteSize = 7; })},
        {"even parity", with([](LineSettings &s) { s.parity = Parity::Even; })},
        {"odd parity", with([](LineSettings &s) { s.parity = Parity::Odd; })},
        {"mark parity", with([](LineSettings &s) { s.parity = Parity::Mark; })},
        // Refused by the rules of the driver on any device.
        {"rate that is no termios speed", with([](LineSettings &s) { s.baudRate = 12345; })},
        {"rate 0", with([](LineSettings &s) { s.baudRate = 0; })},
        {"9 data bits", with([](LineSettings &s) { s.byteSize = 9; })},
        {"4 data bits", with([](LineSettings &s) { s.byteSize = 4; })},
        {"1.5 stop bits with 8 data bits",
         with([](LineSettings &s) { s.stopBits = StopBits::OnePointFive; })},
        {"unknown parity code", with([](LineSettings &s) { s.parity = static_cast<Parity>(9); })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(line->SetSettings(c.settings));
        LineSettings back;
        ASSERT_TRUE(line->GetSettings(back));
        EXPECT_EQ(back.baudRate, 38400u);
        EXPECT_EQ(back.byteSize, 8);
        EXPECT_EQ(back.parity, Parity::None);
        EXPECT_EQ(back.stopBits, StopBits::One);
    }
}

TEST(PtyLineOpen, PutsTheDeviceInRawModeSoBytesPassUntranslated)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // Start from a cooked terminal: canonical input, echo, signals, CR/NL
    // and XON/XOFF handling, output processing.
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.SlaveFd(), &cooked), 0);
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    ASSERT_EQ(tcsetattr(pty.SlaveFd(), TCSANOW, &cooked), 0);

    auto line = OpenSerialDevice(pty.SlavePath());
    ASSERT_NE(line, nullptr);
    LineTimeouts timeouts;
    timeouts.readTotalTimeoutConstant = 1000;
    timeouts.writeTotalTimeoutConstant = 1000; // an XOFF taken as flow control would stall it
    ASSERT_TRUE(line->SetTimeouts(timeouts));

    const std::vector<uint8_t> awkward = {'\r', 0x03, 0x11, 0x13, 0x7F, 0x00, 0xFF, '\n'};
    ASSERT_TRUE(pty.Write(awkward));
    std::vector<uint8_t> got(awkward.size());
    size_t received = 0;
    ASSERT_TRUE(line->Read(got.data(), got.size(), received));
    EXPECT_EQ(received, awkward.size());
    EXPECT_EQ(got, awkward);
    EXPECT_TRUE(pty.Read(1, 20).empty()) << "the line echoed its input";

    size_t written = 0;
    ASSERT_TRUE(line->Write(awkward.data(), awkward.size(), written));
    EXPECT_EQ(written, awkward.size());
    EXPECT_EQ(pty.Read(awkward.size() + 1, 100), awkward);
}

struct NoDataCase {
    const char *what;
    uint32_t interval, multiplier, constant;
    size_t size;
    int64_t expectedMs;
};

TEST_F(PtyLine, ReadWithoutDataEndsAtTheTotalTimeout)
{
    const NoDataCase cases[] = {
        {"constant only", 0, 0, 40, 1, 40},
        {"multiplier times one byte plus constant", 0, 10, 20, 1, 30},
        {"multiplier times four bytes plus constant", 0, 10, 10, 4, 50},
        {"multiplier only", 0, 25, 0, 2, 50},
        // The interval counts only once a first byte has come.
        {"interval does not shorten the wait for the first byte", 5, 0, 40, 1, 40},
    };
    for (const NoDataCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(c.interval, c.multiplier, c.constant)));
        std::vector<uint8_t> buffer(c.size);
        size_t received = 99;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(line->Read(buffer.data(), buffer.size(), received));
        int64_t elapsed = ElapsedMs(start);
        EXPECT_EQ(received, 0u);
        EXPECT_GE(elapsed, c.expectedMs);
        EXPECT_LT(elapsed, c.expectedMs + kSlackMs);
    }
}

TEST_F(PtyLine, ReadEndsAtTheIntervalAfterTheLastByte)
{
    FarEndSends({0x11});
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(30, 0, 5000)));
    uint8_t buffer[4] = {};
    size_t received = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    int64_t elapsed = ElapsedMs(start);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_GE(elapsed, 30);
    EXPECT_LT(elapsed, 30 + kSlackMs);
}

TEST_F(PtyLine, IntervalZeroMeansNoIntervalLimit)
{
    FarEndSends({0x22});
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 80)));
    uint8_t buffer[4] = {};
    size_t received = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    int64_t elapsed = ElapsedMs(start);
    EXPECT_EQ(received, 1u);
    EXPECT_GE(elapsed, 80);
    EXPECT_LT(elapsed, 80 + kSlackMs);
}

TEST_F(PtyLine, ReadReturnsAsSoonAsTheBufferIsFull)
{
    FarEndSends({1, 2, 3, 4, 5});
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(1000, 1000, 10000)));
    uint8_t buffer[3] = {};
    size_t received = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    EXPECT_LT(ElapsedMs(start), kSlackMs);
    ASSERT_EQ(received, 3u);
    EXPECT_EQ(buffer[2], 3);
    // The rest stays for the next read, one byte at a time as the port reads.
    ASSERT_TRUE(line->Read(buffer, 1, received));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 4);
}

TEST_F(PtyLine, MaxIntervalWithZeroTotalsReturnsAtOnceWithWhatIsWaiting)
{
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(kMaxDword, 0, 0)));
    uint8_t buffer[8] = {};
    size_t received = 99;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    EXPECT_EQ(received, 0u);

    FarEndSends({7, 8});
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[1], 8);
    EXPECT_LT(ElapsedMs(start), kSlackMs);
}

TEST_F(PtyLine, MaxIntervalAndMultiplierReturnOnTheFirstByteOrAtTheConstant)
{
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(kMaxDword, kMaxDword, 40)));
    uint8_t buffer[8] = {};
    size_t received = 99;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    int64_t elapsed = ElapsedMs(start);
    EXPECT_EQ(received, 0u);
    EXPECT_GE(elapsed, 40);
    EXPECT_LT(elapsed, 40 + kSlackMs);

    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(kMaxDword, kMaxDword, 5000)));
    FarEndSends({9});
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    EXPECT_LT(ElapsedMs(start), kSlackMs);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(PtyLine, PurgeInputDiscardsWhatHasArrived)
{
    FarEndSends({1, 2, 3});
    ASSERT_TRUE(line->PurgeInput());
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 20)));
    uint8_t buffer[3] = {};
    size_t received = 99;
    ASSERT_TRUE(line->Read(buffer, sizeof buffer, received));
    EXPECT_EQ(received, 0u);
}

TEST_F(PtyLine, AWriteLargerThanTheDeviceBufferArrivesWhole)
{
    std::vector<uint8_t> data(64 * 1024);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    LineTimeouts timeouts;
    timeouts.writeTotalTimeoutConstant = 10000;
    ASSERT_TRUE(line->SetTimeouts(timeouts));

    std::vector<uint8_t> arrived;
    std::thread farEnd([&] { arrived = pty.Read(data.size(), 10000); });
    size_t written = 0;
    bool ok = line->Write(data.data(), data.size(), written);
    farEnd.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(arrived == data) << "arrived " << arrived.size() << " bytes, not the same";
}

TEST_F(PtyLine, AWriteThatCannotDrainStopsAtTheWriteTimeout)
{
    LineTimeouts timeouts;
    timeouts.writeTotalTimeoutConstant = 40;
    ASSERT_TRUE(line->SetTimeouts(timeouts));
    // Nobody reads the far end, so the device buffer fills up.
    std::vector<uint8_t> data(1024 * 1024, 0x55);
    size_t written = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(line->Write(data.data(), data.size(), written));
    int64_t elapsed = ElapsedMs(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    EXPECT_GE(elapsed, 40);
    EXPECT_LT(elapsed, 40 + kSlackMs);
}

// System calls that fail or are cut short on demand, then behave.
struct Injected {
    int readInterrupts = 0;
    int pollInterrupts = 0;
    int writeInterrupts = 0;
    int readFailure = 0;   // errno to fail every read with, 0: none
    size_t writeLimit = 0; // most bytes one write takes, 0: no limit
    int writeCalls = 0;
    int readCalls = 0;
};
Injected injected;

ssize_t InjectedRead(int fd, void *buffer, size_t size)
{
    ++injected.readCalls;
    if (injected.readFailure != 0) {
        errno = injected.readFailure;
        return -1;
    }
    if (injected.readInterrupts > 0) {
        --injected.readInterrupts;
        errno = EINTR;
        return -1;
    }
    return posix::SystemSerialSyscalls().read(fd, buffer, size);
}

int InjectedPoll(pollfd *fds, nfds_t count, int timeoutMs)
{
    if (injected.pollInterrupts > 0) {
        --injected.pollInterrupts;
        errno = EINTR;
        return -1;
    }
    return posix::SystemSerialSyscalls().poll(fds, count, timeoutMs);
}

ssize_t InjectedWrite(int fd, const void *data, size_t size)
{
    ++injected.writeCalls;
    if (injected.writeInterrupts > 0) {
        --injected.writeInterrupts;
        errno = EINTR;
        return -1;
    }
    if (injected.writeLimit != 0 && size > injected.writeLimit) {
        size = injected.writeLimit;
    }
    return posix::SystemSerialSyscalls().write(fd, data, size);
}

// A driver that accepts every request but keeps only 8 data bits without
// parity, as some pseudo-terminals do.
int DroppingTcsetattr(int fd, int when, const termios *settings)
{
    termios kept = *settings;
    kept.c_cflag &= ~(CSIZE | PARENB | PARODD);
    kept.c_cflag |= CS8;
    return posix::SystemSerialSyscalls().tcsetattr(fd, when, &kept);
}

class SeamLine : public PtyLine {
protected:
    void SetUp() override
    {
        PtyLine::SetUp();
        injected = Injected{};
        table = posix::SystemSerialSyscalls();
        table.read = InjectedRead;
        table.poll = InjectedPoll;
        table.write = InjectedWrite;
        posix::SetSerialSyscallsForTesting(&table);
    }
    void TearDown() override { posix::SetSerialSyscallsForTesting(nullptr); }

    posix::SerialSyscalls table{};
};

TEST_F(SeamLine, SettingsTheDriverSilentlyDropsAreRefused)
{
    table.tcsetattr = DroppingTcsetattr;
    LineSettings settings;
    settings.baudRate = 4800;
    EXPECT_TRUE(line->SetSettings(settings));
    for (auto change : {+[](LineSettings &s) { s.byteSize = 7; },
                        +[](LineSettings &s) { s.parity = Parity::Even; }}) {
        LineSettings wanted = settings;
        wanted.baudRate = 9600;
        change(wanted);
        EXPECT_FALSE(line->SetSettings(wanted));
        LineSettings back;
        ASSERT_TRUE(line->GetSettings(back));
        EXPECT_EQ(back.baudRate, 4800u) << "the refused settings were left in force";
    }
}

TEST_F(SeamLine, InterruptedReadsAreRetried)
{
    FarEndSends({0x42});
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 1000)));
    injected.readInterrupts = 3;
    uint8_t byte = 0;
    size_t received = 0;
    ASSERT_TRUE(line->Read(&byte, 1, received));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(injected.readInterrupts, 0);
}

TEST_F(SeamLine, AReadAfterAPurgeStartsByWaiting)
{
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 20)));
    uint8_t byte = 0;
    size_t received = 9;
    ASSERT_TRUE(line->PurgeInput());
    ASSERT_TRUE(line->Read(&byte, 1, received));
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(injected.readCalls, 1) << "only the read after the wait";

    // What arrives after the purge is read as ever.
    ASSERT_TRUE(line->PurgeInput());
    FarEndSends({0x42});
    ASSERT_TRUE(line->Read(&byte, 1, received));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(byte, 0x42);
}

TEST_F(SeamLine, AnAnswerReadInStepsTakesOneCallOfTheDriverAndAPurgeDropsTheRest)
{
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 1000)));
    FarEndSends({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint8_t head[3] = {};
    uint8_t rest[7] = {};
    size_t received = 0;
    ASSERT_TRUE(line->Read(head, sizeof head, received));
    ASSERT_EQ(received, 3u);
    ASSERT_TRUE(line->Read(rest, sizeof rest, received));
    ASSERT_EQ(received, 7u);
    EXPECT_EQ((std::vector<uint8_t>(head, head + 3)), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ((std::vector<uint8_t>(rest, rest + 7)), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(injected.readCalls, 1) << "the rest of what had come was asked of the driver again";

    // What the line took ahead and nobody read is input a purge discards.
    FarEndSends({20, 21, 22});
    ASSERT_TRUE(line->Read(head, 1, received));
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(head[0], 20);
    ASSERT_TRUE(line->PurgeInput());
    FarEndSends({30});
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 20)));
    ASSERT_TRUE(line->Read(head, sizeof head, received));
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(head[0], 30);
}

TEST_F(SeamLine, InterruptedWaitsStillEndAtTheTimeout)
{
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 30)));
    injected.pollInterrupts = 5;
    uint8_t byte = 0;
    size_t received = 99;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line->Read(&byte, 1, received));
    EXPECT_EQ(received, 0u);
    EXPECT_GE(ElapsedMs(start), 30);
    EXPECT_EQ(injected.pollInterrupts, 0);
}

TEST_F(SeamLine, ADeviceErrorFailsTheRead)
{
    ASSERT_TRUE(line->SetTimeouts(ReadTimeouts(0, 0, 30)));
    injected.readFailure = EIO;
    uint8_t byte = 0;
    size_t received = 99;
    EXPECT_FALSE(line->Read(&byte, 1, received));
    EXPECT_EQ(received, 0u);
}

TEST_F(SeamLine, ShortAndInterruptedWritesStillSendTheWholeBuffer)
{
    const std::vector<uint8_t> frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    injected.writeInterrupts = 2;
    injected.writeLimit = 3;
    size_t written = 0;
    ASSERT_TRUE(line->Write(frame.data(), frame.size(), written));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(injected.writeCalls, 2 + 3); // two interrupted, then 3 + 3 + 2 bytes
    EXPECT_EQ(pty.Read(frame.size(), 1000), frame);
}

TEST(PortMap, RefusesNamesThatAreNotPortsOrNotInTheMap)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    for (std::u16string_view name :
         {u"", u":", u"LPT1", u"COM", u"COM:", u"COM0", u"COM0:", u"COMX", u"COM1::", u"COM-1",
          u"COM01", u"XCOM1", u"COM99999999999", u"/dev/ttyS0", u"COM1 "}) {
        SCOPED_TRACE(ToUtf8(name));
        EXPECT_FALSE(posix::ResolvePortPath(name).has_value());
        EXPECT_EQ(OpenSerialLine(name), nullptr);
    }
}

TEST(PortMap, UnmappedComPortsDefaultToTheMatchingTtyS)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    struct Case {
        std::u16string_view name;
        const char *path;
    };
    for (const Case &c : {Case{u"COM1", "/dev/ttyS0"}, Case{u"COM1:", "/dev/ttyS0"},
                          Case{u"com5:", "/dev/ttyS4"}, Case{u"Com12", "/dev/ttyS11"}}) {
        SCOPED_TRACE(ToUtf8(c.name));
        std::optional<std::string> path = posix::ResolvePortPath(c.name);
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, c.path);
    }
}

// Writes a value of the port map into the test's registry.
void MapPort(std::u16string_view name, const std::string &path, DWORD type = REG_SZ)
{
    HKEY key = nullptr;
    std::u16string keyName(posix::kPortMapKey);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string value = ToUtf16(path);
    std::u16string valueName(name);
    EXPECT_EQ(RegSetValueExW(key, valueName.c_str(), 0, type,
                             reinterpret_cast<const BYTE *>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(PortMap, MappedNamesOpenTheDeviceTheMapGives)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    PtyPair first, second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    MapPort(u"COM3", first.SlavePath());
    MapPort(u"BENCH", second.SlavePath());

    EXPECT_EQ(posix::ResolvePortPath(u"com3:"), first.SlavePath());
    EXPECT_EQ(posix::ResolvePortPath(u"BENCH:"), second.SlavePath());
    EXPECT_EQ(posix::ResolvePortPath(u"COM4"), "/dev/ttyS3");

    auto line = OpenSerialLine(u"COM3:");
    ASSERT_NE(line, nullptr);
    size_t written = 0;
    const uint8_t byte = 0x5A;
    ASSERT_TRUE(line->Write(&byte, 1, written));
    EXPECT_EQ(first.Read(1, 1000), std::vector<uint8_t>{0x5A});

    auto named = OpenSerialLine(u"BENCH:");
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(named->Write(&byte, 1, written));
    EXPECT_EQ(second.Read(1, 1000), std::vector<uint8_t>{0x5A});
}

TEST(PortMap, AMapValueThatIsNoPathIsRefusedNotReplacedByTheDefault)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    MapPort(u"COM2", "", REG_SZ);
    MapPort(u"COM6", "/dev/ttyS0", REG_BINARY);
    EXPECT_FALSE(posix::ResolvePortPath(u"COM2:").has_value());
    EXPECT_FALSE(posix::ResolvePortPath(u"COM6").has_value());
}

class DevicePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quenlor-serial-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string folder;
};

TEST_F(DevicePaths, OnlyTerminalDevicesAreOpened)
{
    std::string file = folder + "/file";
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::string link = folder + "/link-to-file";
    std::filesystem::create_symlink(file, link);

    for (const std::string &path :
         {file, folder, fifo, link, folder + "/missing", std::string("/dev/null"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(OpenSerialDevice(path), nullptr);
    }
    // A regular file named in the map is refused just the same.
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    MapPort(u"COM8", file);
    EXPECT_EQ(OpenSerialLine(u"COM8:"), nullptr);
    // The file was not truncated or written.
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
}

TEST(PtyLineOpen, ASecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    auto first = OpenSerialDevice(pty.SlavePath());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OpenSerialDevice(pty.SlavePath()), nullptr);
    first.reset();
    auto again = OpenSerialDevice(pty.SlavePath());
    EXPECT_NE(again, nullptr);
}

TEST(SerialLineOpener, ATestOpenerReplacesTheSystemsUntilRemoved)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::vector<std::u16string> asked;
    SetSerialLineOpenerForTesting([&](std::u16string_view name) {
        asked.emplace_back(name);
        return OpenSerialDevice(pty.SlavePath());
    });
    EXPECT_NE(OpenSerialLine(u"ANYTHING"), nullptr);
    SetSerialLineOpenerForTesting(nullptr);
    EXPECT_EQ(OpenSerialLine(u"ANYTHING"), nullptr);
    EXPECT_EQ(asked, std::vector<std::u16string>{u"ANYTHING"});
}

} // namespace
} // namespace quenlor::platform
