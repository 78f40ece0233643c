// Log: the module's one log, for what an engineer needs to find a fault.
//
// Each call writes one line. Where it goes: the file that the settings name
// (SetLogFile), otherwise syslog on POSIX (ident "quenlor") and the debugger
// output on Windows. Logging never blocks the caller for I/O and never fails
// a call: a line that cannot be written is dropped. Safe from any thread.
// Rate limits of repeated lines belong to the caller, which knows what a
// repeat is (a device's state, say).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quenlor::platform {

enum class LogLevel { Info, Warning, Error };

void Log(LogLevel level, std::string_view line);

// Sends the lines to the file at `path` (UTF-8) from now on; an empty path
// goes back to the system's log.
void SetLogFile(std::u16string_view path);

// Tests capture the log: while a hook is set, every line goes to it instead.
// Returns the previous hook. Null removes the hook.
using LogHook = std::function<void(LogLevel, std::string_view)>;
LogHook SetLogHookForTesting(LogHook hook);

} // namespace quenlor::platform
