#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/line_timing.h"
#include "platform/os.h"
#include "platform/posix/port_map.h"
#include "platform/posix/serial_device.h"
#include "platform/posix/serial_syscalls.h"
#include "platform/read_ahead.h"
#include "platform/tcp_endpoint.h"
#include "platform/tcp_line.h"

namespace quenlor::platform::posix {

namespace {

struct BaudRate {
    uint32_t rate;
    speed_t code;
};

// The standard termios speeds; anything else is refused as the driver
// would refuse a rate it cannot produce.
constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool SpeedCode(uint32_t rate, speed_t &code)
{
    for (const BaudRate &entry : kBaudRates) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

uint32_t SpeedRate(speed_t code)
{
    for (const BaudRate &entry : kBaudRates) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return 0;
}

const SerialSyscalls &Sys()
{
    return CurrentSerialSyscalls();
}

// Microseconds of the monotonic clock: these are real waits on a real line,
// so the system's injectable Clock is not used.
int64_t NowUs()
{
    timespec now{};
    Sys().clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The part of the line settings that termios holds; the rest is kept by
// the line itself.
constexpr tcflag_t kFramingFlags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
#ifdef CMSPAR
                                   | CMSPAR
#endif
    ;

class PosixSerialLine final : public SerialLine {
public:
    PosixSerialLine(int fd, bool ctsFlow) : fd_(fd)
    {
        settings_.ctsOutFlow = ctsFlow;
        settings_.rtsControl = ctsFlow ? RtsControl::Handshake : RtsControl::Enable;
    }

    ~PosixSerialLine() override
    {
        // The exclusive flag outlives this descriptor while others (a pty's
        // far end) keep the device open, so it is cleared explicitly.
        Sys().ioctl(fd_, TIOCNXCL);
        Sys().close(fd_);
    }

    bool GetSettings(LineSettings &settings) override
    {
        termios current{};
        if (Sys().tcgetattr(fd_, &current) != 0) {
            return false;
        }
        settings = settings_;
        settings.baudRate = SpeedRate(cfgetospeed(&current));
        settings.parityCheck = (current.c_iflag & INPCK) != 0;
        switch (current.c_cflag & CSIZE) {
        case CS5:
            settings.byteSize = 5;
            break;
        case CS6:
            settings.byteSize = 6;
            break;
        case CS7:
            settings.byteSize = 7;
            break;
        default:
            settings.byteSize = 8;
            break;
        }
        settings.parity = Parity::None;
        if (current.c_cflag & PARENB) {
            bool odd = (current.c_cflag & PARODD) != 0;
#ifdef CMSPAR
            if (current.c_cflag & CMSPAR) {
                settings.parity = odd ? Parity::Mark : Parity::Space;
            } else
#endif
            {
                settings.parity = odd ? Parity::Odd : Parity::Even;
            }
        }
        // CSTOPB gives 1.5 stop bits with 5-bit characters.
        if (current.c_cflag & CSTOPB) {
            settings.stopBits = settings.byteSize == 5 ? StopBits::OnePointFive : StopBits::Two;
        } else {
            settings.stopBits = StopBits::One;
        }
        return true;
    }

    bool SetSettings(const LineSettings &settings) override
    {
        termios before{};
        if (Sys().tcgetattr(fd_, &before) != 0) {
            return false;
        }
        termios wanted = before;
        if (!Encode(settings, wanted)) {
            return false;
        }
        termios after{};
        if (Sys().tcsetattr(fd_, TCSANOW, &wanted) != 0 || Sys().tcgetattr(fd_, &after) != 0) {
            Sys().tcsetattr(fd_, TCSANOW, &before);
            return false;
        }
        // Some drivers (pseudo-terminals among them) accept the call but
        // drop a character size or parity they cannot carry.
        if ((after.c_cflag & kFramingFlags) != (wanted.c_cflag & kFramingFlags) ||
            (after.c_iflag & INPCK) != (wanted.c_iflag & INPCK) ||
            cfgetospeed(&after) != cfgetospeed(&wanted) ||
            cfgetispeed(&after) != cfgetispeed(&wanted)) {
            Sys().tcsetattr(fd_, TCSANOW, &before);
            return false;
        }
        settings_ = settings;
        return true;
    }

    bool GetTimeouts(LineTimeouts &timeouts) override
    {
        timeouts = timeouts_;
        return true;
    }

    bool SetTimeouts(const LineTimeouts &timeouts) override
    {
        timeouts_ = timeouts;
        return true;
    }

    bool Read(uint8_t *buffer, size_t size, size_t &received) override;
    bool Write(const uint8_t *data, size_t size, size_t &written) override;

    bool PurgeInput() override
    {
        ahead_.Clear();
        purged_ = Sys().tcflush(fd_, TCIFLUSH) == 0;
        return purged_;
    }

private:
    static bool Encode(const LineSettings &settings, termios &line);
    // Reads what is waiting without blocking, up to `size` bytes: first
    // what an earlier read took ahead, then from the device. -1: error or
    // hang-up.
    ssize_t ReadWaiting(uint8_t *buffer, size_t size)
    {
        return ahead_.Read(buffer, size,
                           [this](uint8_t *into, size_t most) { return ReadDevice(into, most); });
    }
    // Reads what the device has waiting without blocking. -1: error or
    // hang-up.
    ssize_t ReadDevice(uint8_t *buffer, size_t size);

    // Constant after construction.
    const int fd_;
    // What termios cannot hold (binary, null stripping, RTS mode, CTS flow
    // as asked), and the timeouts, which this object applies itself.
    LineSettings settings_;
    LineTimeouts timeouts_;
    // Set by a purge and cleared by the next read: nothing can be waiting
    // that the purge did not discard, so that read starts by waiting.
    bool purged_ = false;
    // What the device gave beyond what a read asked for.
    ReadAhead ahead_;
};

bool PosixSerialLine::Encode(const LineSettings &settings, termios &line)
{
    speed_t speed;
    if (!SpeedCode(settings.baudRate, speed)) {
        return false;
    }
    tcflag_t size;
    switch (settings.byteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    tcflag_t parity;
    switch (settings.parity) {
    case Parity::None:
        parity = 0;
        break;
    case Parity::Odd:
        parity = PARENB | PARODD;
        break;
    case Parity::Even:
        parity = PARENB;
        break;
#ifdef CMSPAR
    case Parity::Mark:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case Parity::Space:
        parity = PARENB | CMSPAR;
        break;
#endif
    default:
        return false;
    }
    // The driver's rule: 1.5 stop bits only with 5-bit characters, 2 only
    // with longer ones.
    tcflag_t stop;
    switch (settings.stopBits) {
    case StopBits::One:
        stop = 0;
        break;
    case StopBits::OnePointFive:
        if (settings.byteSize != 5) {
            return false;
        }
        stop = CSTOPB;
        break;
    case StopBits::Two:
        if (settings.byteSize == 5) {
            return false;
        }
        stop = CSTOPB;
        break;
    default:
        return false;
    }
    if (settings.rtsControl > RtsControl::Toggle) {
        return false;
    }
    // termios has one flag for both directions of the hardware handshake.
    bool handshake = settings.ctsOutFlow || settings.rtsControl == RtsControl::Handshake;

    line.c_cflag &= ~kFramingFlags;
    line.c_cflag |= size | parity | stop | (handshake ? CRTSCTS : 0) | CREAD | CLOCAL;
    if (settings.parityCheck) {
        line.c_iflag |= INPCK;
    } else {
        line.c_iflag &= ~INPCK;
    }
    if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0) {
        return false;
    }
    return true;
}

ssize_t PosixSerialLine::ReadDevice(uint8_t *buffer, size_t size)
{
    for (;;) {
        ssize_t got = Sys().read(fd_, buffer, size);
        if (got > 0) {
            if (!settings_.nullStrip) {
                return got;
            }
            uint8_t *end = std::remove(buffer, buffer + got, uint8_t{0});
            if (end != buffer) {
                return end - buffer;
            }
            continue;
        }
        if (got == 0) {
            return -1; // end of file: the device hung up
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool PosixSerialLine::Read(uint8_t *buffer, size_t size, size_t &received)
{
    received = 0;
    if (size == 0) {
        return true;
    }
    ReadTiming timing(timeouts_, size, NowUs());
    // After a purge the input is known to be empty: a read now could only
    // come back with nothing, so the first step is the wait.
    bool knownEmpty = purged_ && !timing.ReturnAtOnce();
    purged_ = false;
    for (;;) {
        ssize_t got = knownEmpty ? 0 : ReadWaiting(buffer + received, size - received);
        knownEmpty = false;
        if (got < 0) {
            return false;
        }
        if (got > 0) {
            received += static_cast<size_t>(got);
            timing.GotBytes(NowUs());
            if (received == size || timing.ReturnOnFirst()) {
                return true;
            }
            continue;
        }
        int waitMs = -1;
        if (timing.ReturnAtOnce() || !timing.NextWait(received, NowUs(), waitMs)) {
            return true;
        }
        pollfd wait{fd_, POLLIN, 0};
        int ready = Sys().poll(&wait, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0 && (wait.revents & (POLLERR | POLLNVAL))) {
            return false;
        }
    }
}

bool PosixSerialLine::Write(const uint8_t *data, size_t size, size_t &written)
{
    written = 0;
    const LineTimeouts t = timeouts_;
    const int64_t total =
        TotalLimitMs(t.writeTotalTimeoutMultiplier, t.writeTotalTimeoutConstant, size);
    const int64_t start = NowUs();
    while (written < size) {
        ssize_t done = Sys().write(fd_, data + written, size - written);
        if (done > 0) {
            written += static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        int waitMs = -1;
        if (total > 0) {
            int64_t left = start + total * 1000 - NowUs();
            if (left <= 0) {
                return true; // timed out: `written` tells how far it got
            }
            waitMs = WaitMs(left);
        }
        pollfd wait{fd_, POLLOUT, 0};
        int ready = Sys().poll(&wait, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0 && (wait.revents & (POLLERR | POLLNVAL | POLLHUP))) {
            return false;
        }
    }
    return true;
}

// Raw mode apart from the framing: no echo, no canonical input, no signals,
// no translation of CR and NL or of output, no software flow control.
void MakeRaw(termios &line)
{
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                      IXANY | IUCLC | IMAXBEL);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag |= CREAD | CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
}

} // namespace

std::unique_ptr<SerialLine> OpenSerialDevice(const std::string &path, std::string *error)
{
    auto fail = [&](const char *reason) {
        if (error) {
            *error = path + ": " + reason;
        }
    };
    const SerialSyscalls &sys = Sys();
    int fd = sys.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(std::strerror(errno));
        return nullptr;
    }
    // Checked on the open descriptor, so the path cannot be swapped between
    // the check and the open.
    struct stat info {};
    termios line{};
    if (sys.fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || sys.tcgetattr(fd, &line) != 0) {
        fail(S_ISCHR(info.st_mode) ? std::strerror(errno) : "not a character device");
        sys.close(fd);
        return nullptr;
    }
    // TIOCEXCL alone does not stop a privileged second opener; the lock does.
    if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fail(errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno));
        sys.close(fd);
        return nullptr;
    }
    sys.ioctl(fd, TIOCEXCL);
    bool ctsFlow = (line.c_cflag & CRTSCTS) != 0;
    MakeRaw(line);
    if (sys.tcsetattr(fd, TCSANOW, &line) != 0) {
        fail(std::strerror(errno));
        sys.ioctl(fd, TIOCNXCL);
        sys.close(fd);
        return nullptr;
    }
    try {
        return std::make_unique<PosixSerialLine>(fd, ctsFlow);
    } catch (...) {
        sys.ioctl(fd, TIOCNXCL);
        sys.close(fd);
        throw;
    }
}

} // namespace quenlor::platform::posix

namespace quenlor::platform::os {

std::unique_ptr<SerialLine> OpenSystemSerialLine(std::u16string_view name, std::string *error)
{
    std::optional<std::string> path = posix::ResolvePortPath(name);
    if (!path) {
        if (error) {
            *error = "no device path for this name in the port map";
        }
        return nullptr;
    }
    TcpEndpoint endpoint;
    switch (ParsePortMapValue(*path, endpoint)) {
    case PortMapForm::DevicePath:
        return posix::OpenSerialDevice(*path, error);
    case PortMapForm::Endpoint:
        return OpenTcpLine(name, endpoint);
    case PortMapForm::Invalid:
        break;
    }
    LogRefusedMapValue(name, *path);
    if (error) {
        *error = "the port map value \"" + *path +
                 "\" is neither a device path nor tcp://HOST:PORT or rtu+tcp://HOST:PORT";
    }
    return nullptr;
}

} // namespace quenlor::platform::os
