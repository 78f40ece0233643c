#include "com/connection_point.h"

namespace quenlor {

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef()
{
    return container_.AddRef();
}

ULONG ConnectionPoint::Release()
{
    return container_.Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID *pIID)
{
    if (pIID == nullptr) {
        return E_POINTER;
    }
    *pIID = sinks_.Interface();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer **ppCPC)
{
    if (ppCPC == nullptr) {
        return E_POINTER;
    }
    return container_.QueryInterface(IID_IConnectionPointContainer,
                                     reinterpret_cast<void **>(ppCPC));
}

HRESULT ConnectionPoint::Advise(IUnknown *pUnkSink, DWORD *pdwCookie)
{
    if (pUnkSink == nullptr || pdwCookie == nullptr) {
        return E_POINTER;
    }
    return sinks_.Advise(pUnkSink, pdwCookie);
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie)
{
    return sinks_.Unadvise(dwCookie);
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections **ppEnum)
{
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    return sinks_.EnumConnections(ppEnum);
}

} // namespace quenlor
