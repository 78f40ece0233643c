// What each OS implementation (posix/, win32/) provides to the
// OS-independent code of platform/. Internal to the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quenlor::platform {

class Clock;
class SerialLine;

namespace os {

// The clock of the host: a process-lifetime object.
Clock &SystemClock();

// Shows a message box with the host's own means and returns the button.
int ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type);

// Opens the host's serial port `name`; null on failure, with the reason
// (the device path and the system's error text) in `error` if given.
std::unique_ptr<SerialLine> OpenSystemSerialLine(std::u16string_view name,
                                                 std::string *error = nullptr);

// Gives the calling thread `priority` of the Windows CE scale
// (0 highest .. 7 lowest), where the host allows it.
void ApplyThreadPriority(int priority);

} // namespace os
} // namespace quenlor::platform
