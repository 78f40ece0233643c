#include "tagdb/tag_lock.h"

namespace quenlor {

// Static objects, so that they exist before any start-up code runs and
// outlive every thread that the module stops at shutdown.
platform::CriticalSection tagLock;
platform::CriticalSection docLock;

} // namespace quenlor
