#include "host/object_map.h"

#include <new>

#include "com/module_lock.h"
#include "host/class_factory.h"
#include "host/host.h"
#include "platform/sync.h"
#include "server/server.h"

namespace quenlor::host {

namespace {

// {7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}
constexpr CLSID kClsid = {
    0x7FDC8B04, 0xA376, 0x4C5F, {0x89, 0xA7, 0x2B, 0x94, 0xB4, 0xD9, 0x5E, 0xAA}};

HRESULT MakeFactory(IClassFactory **factory)
{
    *factory = nullptr;
    auto *made = new (std::nothrow) OClassFactory();
    if (made == nullptr) {
        return E_OUTOFMEMORY;
    }
    made->AddRef();
    *factory = made;
    return S_OK;
}

void NoNotification(bool) {}

platform::CriticalSection objectMapLock;
ObjectMapEntry objectMap[] = {
    {&kServerClsid, UpdateServerRegistry, MakeFactory, OServer::Create, nullptr, NoNotification},
};

} // namespace

const CLSID kServerClsid = kClsid;

void InitializeObjectMap()
{
    ModuleLockReset();
    for (ObjectMapEntry &entry : objectMap) {
        entry.notify(true);
    }
}

void TerminateObjectMap()
{
    for (ObjectMapEntry &entry : objectMap) {
        IClassFactory *factory;
        {
            platform::Lock hold(objectMapLock);
            factory = entry.cachedFactory;
            entry.cachedFactory = nullptr;
        }
        if (factory != nullptr) {
            factory->Release();
        }
        entry.notify(false);
    }
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!Started()) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    for (ObjectMapEntry &entry : objectMap) {
        if (*entry.clsid != rclsid) {
            continue;
        }
        IClassFactory *factory;
        {
            platform::Lock hold(objectMapLock);
            if (entry.cachedFactory == nullptr) {
                HRESULT hr = entry.createClassFactory(&entry.cachedFactory);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            factory = entry.cachedFactory;
            factory->AddRef();
        }
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        if (SUCCEEDED(hr) && *ppv == nullptr) {
            return CLASS_E_CLASSNOTAVAILABLE;
        }
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterServer(std::u16string_view modulePath)
{
    for (ObjectMapEntry &entry : objectMap) {
        HRESULT hr = entry.updateRegistry(true, modulePath);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT UnregisterServer()
{
    for (ObjectMapEntry &entry : objectMap) {
        entry.updateRegistry(false, {});
    }
    // The settings under HKEY_LOCAL_MACHINE\Software\Halmbrook.Modbus are
    // kept: a configuration path chosen by the user survives re-registration.
    return S_OK;
}

HRESULT CanUnloadNow()
{
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

} // namespace quenlor::host
