// Whole-file reading and replacement for the tools.
//
// ReadRegularFile reads a file that must be a regular one: a directory, a
// FIFO or a device is refused at once (the open never waits for a writer).
// WriteWholeFile writes a file whole or not at all: the bytes go to a temporary
// file beside the target, which is flushed to the disk and then renamed over
// the target, so that a write that fails part-way (a full disk, a file-size
// limit) leaves the old file as it was and no remnant. A new file gets the
// default permissions of a new file; a replaced one keeps its own. Each
// returns false with `error` saying why. Safe from any thread for distinct
// paths; the process-wide umask is never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenlor::platform {

bool ReadRegularFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);
bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);

// Past a file-size limit a write fails (EFBIG) instead of ending the
// process, so that WriteWholeFile can remove its temporary file and report.
void ReportFileSizeLimitAsError();

} // namespace quenlor::platform
