#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/log_sink.h"
#include "platform/no_destructor.h"

namespace quenlor::platform {

void WriteSystemLogLine(LogLevel level, std::string_view line) noexcept
{
    static const bool opened = [] {
        openlog("quenlor", LOG_PID | LOG_NDELAY, LOG_USER);
        return true;
    }();
    (void)opened;
    const int priority = level == LogLevel::Error     ? LOG_ERR
                         : level == LogLevel::Warning ? LOG_WARNING
                                                      : LOG_INFO;
    syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

bool AppendToLogFile(const std::u16string &path, std::string_view text) noexcept
{
    try {
        // The mode is the one asked of every new file; the kernel applies
        // the process's umask to it.
        int fd = ::open(ToUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                        0666);
        if (fd < 0) {
            return false;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        return done == text.size();
    } catch (...) {
        return false;
    }
}

namespace {

// Only touched with the log's queue locked.
std::thread &Writer()
{
    static NoDestructor<std::thread> writer;
    return *writer;
}

// At a process's exit the queued lines are written and the writer thread is
// joined, in the C++ runtime's round of static destructors (the log's state
// stays usable: a module's unload comes after and stops the log again).
struct StopAtExit {
    ~StopAtExit() { StopLog(); }
} stopAtExit;

} // namespace

bool StartLogWriter(void (*body)()) noexcept
{
    try {
        // The previous one has passed its last act: the join returns at once.
        if (Writer().joinable()) {
            Writer().join();
        }
        Writer() = std::thread(body);
        return true;
    } catch (...) {
        return false;
    }
}

void ReleaseLogWriter() noexcept
{
    try {
        if (Writer().joinable()) {
            Writer().join();
        }
    } catch (...) {
    }
}

} // namespace quenlor::platform
