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

namespace {

// The writer holds the module loaded while it runs and lets go of it as its
// very last act, so the module is never unmapped under it; and the unload,
// which runs in DllMain under the loader's lock, never waits for a thread.
DWORD WINAPI WriterThread(LPVOID parameter)
{
    reinterpret_cast<void (*)()>(parameter)();
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WriterThread), &self);
    FreeLibraryAndExitThread(self, 0);
}

} // namespace

bool StartLogWriter(void (*body)()) noexcept
{
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&WriterThread), &pinned)) {
        return false;
    }
    HANDLE thread =
        CreateThread(nullptr, 0, WriterThread, reinterpret_cast<LPVOID>(body), 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(pinned);
        return false;
    }
    CloseHandle(thread);
    return true;
}

void ReleaseLogWriter() noexcept {}

} // namespace quenlor::platform
