#include <windows.h>

#include <string>

#include "platform/module.h"
#include "platform/os.h"

namespace quenlor::platform {

std::u16string ModuleFileName(const void *address)
{
    HMODULE module = nullptr;
    if (address == nullptr || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                  static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    // The name may exceed MAX_PATH; a full buffer means it was truncated.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::u16string(buffer.begin(), buffer.end());
}

// The string table of the module that holds this code (host/win32/Quenlor.rc
// in the DLL). With no buffer, LoadStringW hands out the text in place: it
// lives in the mapped image as long as the module, and is not terminated.
std::u16string_view LoadStringResource(uint32_t id)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LoadStringResource), &module)) {
        return {};
    }
    const wchar_t *text = nullptr;
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return std::u16string_view(reinterpret_cast<const char16_t *>(text),
                               static_cast<size_t>(length));
}

namespace os {

int ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type)
{
    std::wstring wideText(text.begin(), text.end());
    std::wstring wideCaption(caption.begin(), caption.end());
    return MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), type);
}

} // namespace os
} // namespace quenlor::platform
