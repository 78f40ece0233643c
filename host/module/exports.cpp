// The four exports of the module, with C linkage: thin shells around the
// host's functions. Built into the module only, so that programs linking
// the host's library (tests) do not export them.
#include <new>

#include "common/com_types.h"
#include "host/host.h"
#include "host/module/start.h"
#include "platform/module.h"

STDAPI DllCanUnloadNow(void)
{
    return quenlor::host::CanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv)
{
    try {
        quenlor::host::module::EnsureStarted();
        return quenlor::host::GetClassObject(rclsid, riid, ppv);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDAPI DllRegisterServer(void)
{
    try {
        std::u16string path =
            quenlor::platform::ModuleFileName(reinterpret_cast<const void *>(&DllRegisterServer));
        if (path.empty()) {
            return E_UNEXPECTED;
        }
        return quenlor::host::RegisterServer(path);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDAPI DllUnregisterServer(void)
{
    try {
        return quenlor::host::UnregisterServer();
    } catch (const std::bad_alloc &) {
        return S_OK;
    }
}
