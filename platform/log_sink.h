// The OS side of the log (platform/log.h): one body per OS. Called only by
// the log's writer thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/log.h"

namespace quenlor::platform {

// Writes one line to the system's log; may drop it, never throws.
void WriteSystemLogLine(LogLevel level, std::string_view line) noexcept;

// Appends `text` to the file at `path` (created with the default
// permissions of a new file). False if the file cannot be opened or written.
bool AppendToLogFile(const std::u16string &path, std::string_view text) noexcept;

// Starts `body` on the log's writer thread. False if no thread could start.
// Called with the log's queue locked; the previous writer, if any, has
// passed its last act on the log's state.
bool StartLogWriter(void (*body)()) noexcept;

// Lets go of the last writer thread, which has passed its last act on the
// log's state; on return no code of the module runs on it any more, or
// (where the unload runs under the loader's lock, which a thread's exit
// needs) the thread holds the module loaded until it has ended.
void ReleaseLogWriter() noexcept;

} // namespace quenlor::platform
