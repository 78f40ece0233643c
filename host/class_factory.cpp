#include "host/class_factory.h"

#include "com/module_lock.h"
#include "server/server.h"

namespace quenlor::host {

HRESULT OClassFactory::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG OClassFactory::AddRef()
{
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG OClassFactory::Release()
{
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT OClassFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppv)
{
    return OServer::Create(pUnkOuter, riid, ppv);
}

HRESULT OClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        ModuleLockAdd();
    } else {
        ModuleLockRelease();
    }
    return S_OK;
}

} // namespace quenlor::host
