// Log: the module's one log, for what an engineer needs to find a fault.
//
// Each call writes one line. Where it goes: the file that the settings name
// (SetLogFile), otherwise syslog on POSIX (ident "quenlor") and the debugger
// output on Windows. Logging never blocks the caller for I/O and never fails
// a call: Log stamps the line with the current UTC time and puts it on a
// bounded queue, which a writer thread drains; a line that finds the queue
// full is dropped and counted, and the next line written says how many were
// dropped. A file that cannot be written sends its lines to the system's log.
// The writer thread runs while there are lines to write and ends when the
// queue is empty, so an idle process has none. Safe from any thread.
// Rate limits of repeated lines belong to the caller, which knows what a
// repeat is (a device's state, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/com_types.h"

namespace quenlor::platform {

enum class LogLevel { Info, Warning, Error };

// Lines the queue holds before new ones are dropped.
constexpr size_t kLogQueueCapacity = 1024;

void Log(LogLevel level, std::string_view line);

// Sends the lines to the file at `path` (UTF-8 inside the file) from now on;
// an empty path goes back to the system's log. Lines already queued go where
// the setting says when they are written.
void SetLogFile(std::u16string_view path);

// Waits until every line queued before the call has been written.
void FlushLog();
// Writes what is queued and waits for the writer thread to end; for the
// module's unload, after which no code of the module may run.
void StopLog();

// Lines dropped because the queue was full, since the process began.
uint64_t LogDroppedLines();

// The timestamp of a line: "2027-01-01T02:45:07.123Z".
std::string FormatLogTime(FILETIME time);

// Tests capture the log: while a hook is set, every line goes to it instead,
// synchronously and without its timestamp. Returns the previous hook. Null
// removes the hook.
using LogHook = std::function<void(LogLevel, std::string_view)>;
LogHook SetLogHookForTesting(LogHook hook);

// While held, the writer thread writes nothing, so that a test can fill the
// queue.
void HoldLogWriterForTesting(bool hold);

} // namespace quenlor::platform
