#include <syslog.h>

#include <string>

#include "platform/log_sink.h"

namespace quenlor::platform {

void WriteLogLine(LogLevel level, std::string_view line) noexcept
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

void SetLogFile(std::u16string_view) {}

} // namespace quenlor::platform
