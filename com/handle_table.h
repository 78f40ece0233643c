// HandleTable: 32-bit handles for objects that a client names by handle.
//
// A handle is never zero, unique among the live handles of its table and
// not reused while its object lives; it is checked on every use by looking
// it up in the owner's own map, never turned into a pointer. Thread-safe.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class HandleTable {
public:
    HandleTable() = default;
    HandleTable(const HandleTable &) = delete;
    HandleTable &operator=(const HandleTable &) = delete;

    // A fresh handle; throws std::bad_alloc when memory runs out.
    uint32_t Acquire();
    void Release(uint32_t handle);

private:
    platform::CriticalSection mutex_;
    uint32_t next_ GUARDED_BY(mutex_) = 1;
    std::unordered_set<uint32_t> live_ GUARDED_BY(mutex_);
};

// The process-wide table of group handles: a group's handle is unique among
// the groups of every server, so no server can mistake another's group.
HandleTable &GroupHandles();

} // namespace quenlor
