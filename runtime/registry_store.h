// The registry store: one registry file shared by every process.
//
// Readers take a shared flock on "<file>.lock" and see the file as it is now;
// the parsed tree is cached per file and reused while the file's identity
// (device, inode, size, modification and change times) is unchanged. The
// cache keeps the file open, so its inode cannot be reused by a later file.
// Writers take the exclusive flock, start from the current file, apply their
// change, write "<file>.tmp", fsync it and rename it over the file: another
// process sees the old file or the new one, never a part. A malformed file
// fails every call with ERROR_BADDB and is reported once per version of it.
//
// Thread-safe: one process-wide mutex (a leaf lock) serialises the store.
// The flock is taken on a descriptor opened for each call, so a fork()ed
// child never shares its parent's lock.
#pragma once

#include <functional>
#include <string>

#include "common/com_types.h"
#include "runtime/registry_tree.h"

namespace quenlor::registry {

// Runs `read` on the file's current contents; returns its result, or the
// store's failure (ERROR_BADDB, ERROR_REGISTRY_IO_FAILED).
LONG ReadRegistry(const std::string &file, const std::function<LONG(const RegTree &)> &read);

// Runs `change` on the file's current contents under the exclusive lock. When
// it returns ERROR_SUCCESS and sets `changed`, the file is replaced with the
// result. A failed replacement (ERROR_REGISTRY_IO_FAILED, or ERROR_ACCESS_DENIED
// where the folder is not writable) leaves the old file in place, and the
// next call reads it again.
LONG ChangeRegistry(const std::string &file,
                    const std::function<LONG(RegTree &, bool &changed)> &change);

// Registry-specific error codes that com_types.h does not carry.
inline constexpr LONG kErrorRegistryIoFailed = 1016; // ERROR_REGISTRY_IO_FAILED

// Test seam: called after the temporary file is written and synced, just
// before the rename. Returning false makes the write fail there; a test may
// also end the process inside it to stand for a crash. Null restores normal
// operation.
void SetBeforeReplaceHookForTesting(std::function<bool()> hook);

} // namespace quenlor::registry
