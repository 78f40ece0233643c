// Writing a file that the tool makes, whole or not at all.
//
// The bytes go to a temporary file beside the target, which is synced and
// then renamed over the target: a write that fails part-way (a full disk, a
// file-size limit) leaves the old file as it was and no remnant. A new file
// gets the permissions that the umask leaves; a replaced one keeps its own.
// Not thread-safe (it reads the umask by setting it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenlor::tdb {

// Returns false with `error` saying why when `path` was not written.
bool WriteOutput(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);

} // namespace quenlor::tdb
