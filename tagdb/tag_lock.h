// tagLock and docLock: the two process-wide, re-entrant locks of the tag
// database.
//
// tagLock guards every tag's `value`, `quality`, `timestamp` and
// `rampCounter` and every poll list. It is held only to read a poll list (a
// copy is polled), to store the values of a device poll (all of them in one
// hold) and to take a client's value for a write; never across an exchange,
// which runs under its port's own lock instead, so that every port goes at
// its own pace. It is re-entrant.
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
