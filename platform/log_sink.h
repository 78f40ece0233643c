// The OS side of the log (platform/log.h): one body per OS. Called only by
// the log's writer thread.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "platform/log.h"

namespace quenlor::platform {

// Writes one line to the system's log; may drop it, never throws.
void WriteSystemLogLine(LogLevel level, std::string_view line) noexcept;

// Appends `text` to the file at `path` (created with the default
// permissions of a new file). False if the file cannot be opened or written.
bool AppendToLogFile(const std::u16string &path, std::string_view text) noexcept;

// Lets go of a writer thread that has passed its last act: joined where
// that is safe at the module's unload, detached where the unload runs under
// the loader's lock (which a thread's exit needs).
void ReleaseLogWriter(std::thread &writer) noexcept;

} // namespace quenlor::platform
