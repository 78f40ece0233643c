#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/log_sink.h"

namespace quenlor::platform {

void WriteSystemLogLine(LogLevel, std::string_view line) noexcept
{
    try {
        std::string text = "quenlor: ";
        text.append(line);
        text.push_back('\n');
        OutputDebugStringA(text.c_str());
    } catch (...) {
    }
}

bool AppendToLogFile(const std::u16string &path, std::string_view text) noexcept
{
    std::wstring name(path.begin(), path.end());
    HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        DWORD wrote = 0;
        if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            break;
        }
        done += wrote;
    }
    CloseHandle(file);
    return done == text.size();
}

// The unload runs in DllMain under the loader's lock, which a thread's exit
// takes: joining there would never return. The thread has passed its last
// act on the log's state.
void ReleaseLogWriter(std::thread &writer) noexcept
{
    writer.detach();
}

} // namespace quenlor::platform
