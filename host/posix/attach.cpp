// Start-up when the loader maps the module and shutdown when it unmaps it.
// A constructor cannot make dlopen fail: after a failed start-up the module
// stays mapped but hands out no class object (host::Started is false).
#include "host/host.h"
#include "host/module/start.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/thread.h"

namespace {

void Attach();

__attribute__((constructor)) void Attach()
{
    quenlor::host::StartupOptions options;
    options.modulePath = quenlor::platform::ModuleFileName(reinterpret_cast<const void *>(&Attach));
    if (!quenlor::host::InitInstance(options)) {
        quenlor::host::ExitInstance();
    }
}

__attribute__((destructor)) void Detach()
{
    // The module lock count is zero, but a group's or a request's thread may
    // still be returning through module code: wait for each to end.
    quenlor::platform::JoinEndedThreads();
    if (quenlor::host::Started()) {
        quenlor::host::ExitInstance();
    }
    quenlor::platform::StopLog();
}

} // namespace

// The constructor has already run the start-up, before any call could come.
void quenlor::host::module::EnsureStarted() {}
