#include "platform/thread.h"
#include "platform/os.h"

namespace quenlor::platform {

namespace {

// At a process's exit the C++ runtime destroys the statics before the
// loader runs a module's unload; every thread on the list of ending threads
// is joined here, in that round, so that none is left unjoined (the unload
// would wait for them all the same). The list itself stays usable. Not on
// Windows, where the statics go inside DllMain, under the loader's lock,
// which a thread's exit needs.
struct JoinAtExit {
    ~JoinAtExit() { JoinEndedThreads(); }
} joinAtExit;

} // namespace

} // namespace quenlor::platform

namespace quenlor::platform::os {

// Left at the default: an unprivileged process cannot raise a thread above
// the normal scheduling class (SCHED_FIFO or a negative nice value needs
// CAP_SYS_NICE), and lowering the others would only slow the polls.
void ApplyThreadPriority(int) {}

} // namespace quenlor::platform::os
