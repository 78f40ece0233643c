#include "platform/log.h"

#include <mutex>
#include <utility>

#include "platform/log_sink.h"

namespace quenlor::platform {

namespace {

std::mutex &HookMutex()
{
    static std::mutex mutex;
    return mutex;
}

LogHook &Hook()
{
    static LogHook hook;
    return hook;
}

} // namespace

void Log(LogLevel level, std::string_view line)
{
    try {
        {
            std::lock_guard<std::mutex> hold(HookMutex());
            if (Hook()) {
                Hook()(level, line);
                return;
            }
        }
        WriteLogLine(level, line);
    } catch (...) {
        // A line that cannot be written is dropped.
    }
}

LogHook SetLogHookForTesting(LogHook hook)
{
    std::lock_guard<std::mutex> hold(HookMutex());
    return std::exchange(Hook(), std::move(hook));
}

} // namespace quenlor::platform
