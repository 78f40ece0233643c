// tagLock and docLock: the two process-wide, re-entrant locks of the tag
// database.
//
// tagLock guards every tag's `value`, `quality`, `timestamp` and
// `rampCounter` and every poll list. A device poll holds it across all of its
// serial transactions and writes run inside it, so all serial traffic of the
// process is serialised. It is re-entrant: a poll called with the lock held
// takes it again.
//
// docLock guards the shape of the tag tree (tagdb/doc.h).
//
// Both are static objects, so that they exist before any start-up code runs
// and outlive every thread that the module stops at shutdown. Where they
// stand in the process lock order: common/lock_order.h.
#pragma once

#include "platform/sync.h"

namespace quenlor {

extern platform::CriticalSection tagLock;
extern platform::CriticalSection docLock;

} // namespace quenlor
