// The module's attach and detach on Windows. Nothing starts in DllMain: the
// loader lock is held there, so OLE must not be initialised, no thread
// started and no message box shown. The start-up runs instead at the first
// DllGetClassObject, on the client's thread (StartOnce), and OLE is asked
// there only whether the thread's apartment can serve, leaving it as the
// client set it up. A failed start-up makes every class request fail with
// CLASS_E_CLASSNOTAVAILABLE.
#include <windows.h>

#include <atomic>

#include "host/host.h"
#include "host/module/start.h"
#include "platform/module.h"

namespace {

std::atomic<HINSTANCE> moduleInstance{nullptr};

void UninitializeOle()
{
    OleUninitialize();
}

quenlor::host::StartupOptions ModuleOptions()
{
    quenlor::host::StartupOptions options;
    options.modulePath =
        quenlor::platform::ModuleFileName(reinterpret_cast<const void *>(moduleInstance.load()));
    options.oleInitialize = OleInitialize;
    options.oleUninitialize = UninitializeOle;
    return options;
}

} // namespace

void quenlor::host::module::EnsureStarted()
{
    quenlor::host::StartOnce(ModuleOptions);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        moduleInstance.store(instance);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit (reserved set) the other threads are already gone,
        // perhaps holding the system's locks: the memory goes with the process.
        if (reserved == nullptr && quenlor::host::Started()) {
            quenlor::host::ExitInstance();
        }
    }
    return TRUE;
}
