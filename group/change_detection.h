// Change detection: whether an active item is to be delivered, by the
// quality of its tag and, for analog floating-point tags, by the group's
// percent deadband on the tag's engineering-unit span.
//
// The item's cached value is the value last handed on for delivery, so the
// band is measured around that value, not around the previous poll. The
// band and the difference are computed in extended precision; a NaN on
// either side is always delivered. Call with the group's itemLock_ and
// tagLock held.
#pragma once

#include "group/group_item.h"
#include "tagdb/tag.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

// Copies the tag's value and quality into `item` where they are to be
// delivered and marks it; true if it marked the item.
bool DetectChange(OGroupItem &item, const OTag &tag, float percentDeadband) REQUIRES(tagLock);

// Takes the tag's value into the item's cache (a value that cannot be
// copied, for want of memory, leaves the cache as it was).
void TakeValue(OGroupItem &item, const OTag &tag) REQUIRES(tagLock);

} // namespace quenlor
