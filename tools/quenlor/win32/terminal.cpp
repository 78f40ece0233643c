// The Windows bodies of tools/quenlor/terminal.h: the console instead of a
// terminal's descriptor, and the console's control events (Ctrl+C,
// Ctrl+Break, the window closing) instead of SIGINT and SIGTERM. The
// handler runs on a thread of the system's and only stores to a lock-free
// atomic; answering TRUE keeps the process alive so that the run can end
// cleanly. Windows raises no SIGPIPE: a write to a closed pipe fails.
#include <windows.h>

#include <io.h>

#include <atomic>

#include "tools/quenlor/terminal.h"

namespace quenlor::client {

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stopRequested.store(true);
        return TRUE;
    default:
        return FALSE;
    }
}

HANDLE ConsoleOf(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

} // namespace

bool IsTerminal(std::FILE *stream)
{
    DWORD mode = 0;
    return ::_isatty(::_fileno(stream)) != 0 && GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

int TerminalColumns(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int TerminalRows(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) {
        return 0;
    }
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

void GuardStandardStreams()
{
    // A process started without a standard stream has no descriptor for it;
    // the C runtime then fails every write to it, and files opened later
    // never take its place, so there is nothing to guard.
}

void CatchStopSignals()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested()
{
    return stopRequested.load();
}

} // namespace quenlor::client
