#include <windows.h>

#include <string>

#include "platform/log_sink.h"

namespace quenlor::platform {

void WriteLogLine(LogLevel, std::string_view line) noexcept
{
    try {
        std::string text = "quenlor: ";
        text.append(line);
        text.push_back('\n');
        OutputDebugStringA(text.c_str());
    } catch (...) {
    }
}

void SetLogFile(std::u16string_view) {}

} // namespace quenlor::platform
