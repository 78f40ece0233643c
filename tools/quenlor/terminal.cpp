#include "tools/quenlor/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace quenlor::client {

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int)
{
    stopRequested.store(true);
}

} // namespace

bool IsTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

int TerminalColumns(std::FILE *stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

int TerminalRows(std::FILE *stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_row;
}

void GuardStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Opened read-only, /dev/null takes the lowest free number, which is
        // this one: writes to it fail with EBADF.
        int opened = ::open("/dev/null", O_RDONLY);
        if (opened != fd && opened >= 0) {
            ::close(opened);
        }
    }
}

void CatchStopSignals()
{
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // A peer that goes away in the middle of a write (a broker, a closed
    // pipe) is a failed write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested()
{
    return stopRequested.load();
}

} // namespace quenlor::client
