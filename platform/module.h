// The running module: its file name, message boxes and string resources
// (on Windows from the module's string table, elsewhere constants).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quenlor::platform {

// Full path of the module (executable or shared library) that contains
// `address`; empty if it cannot be found.
std::u16string ModuleFileName(const void *address);

// Message box flags and results, with the system's values.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr int kIdOk = 1;

// Shows a message box with an OK button and returns the button pressed. On
// POSIX the text goes to standard error and the result is IDOK.
int ShowMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type);

// Tests capture message boxes: while a hook is set, it is called instead of
// showing anything, and its result is returned. Null removes the hook. The
// previous hook is returned so that a capture can put it back. The hook may
// be called from any thread.
using MessageBoxHook =
    std::function<int(std::u16string_view text, std::u16string_view caption, uint32_t type)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// The module's string resources.
constexpr uint32_t kIdsServerDescription = 1; // "Halmbrook in-process Modbus OPC Server"
constexpr uint32_t kIdsSimulatedText = 2;     // "Testing String Data Type!!!"
// The text of resource `id`; empty for an unknown id.
std::u16string_view LoadStringResource(uint32_t id);

} // namespace quenlor::platform
