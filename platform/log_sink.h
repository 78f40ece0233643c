// The OS side of the log (platform/log.h): one body per OS.
#pragma once

#include <string_view>

#include "platform/log.h"

namespace quenlor::platform {

// Writes one line to the log's destination; may drop it, never throws.
void WriteLogLine(LogLevel level, std::string_view line) noexcept;

} // namespace quenlor::platform
