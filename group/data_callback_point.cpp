#include "group/data_callback_point.h"

#include <new>

#include "group/snapshot_enum.h"

namespace quenlor {

HRESULT DataCallbackPoint::QueryInterface(REFIID riid, void **ppv)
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

ULONG DataCallbackPoint::AddRef()
{
    return container_.AddRef();
}

ULONG DataCallbackPoint::Release()
{
    return container_.Release();
}

HRESULT DataCallbackPoint::GetConnectionInterface(IID *pIID)
{
    if (pIID == nullptr) {
        return E_POINTER;
    }
    *pIID = IID_IOPCDataCallback;
    return S_OK;
}

HRESULT DataCallbackPoint::GetConnectionPointContainer(IConnectionPointContainer **ppCPC)
{
    if (ppCPC == nullptr) {
        return E_POINTER;
    }
    *ppCPC = &container_;
    container_.AddRef();
    return S_OK;
}

HRESULT DataCallbackPoint::Advise(IUnknown *pUnkSink, DWORD *pdwCookie)
{
    if (pdwCookie != nullptr) {
        *pdwCookie = 0;
    }
    if (pUnkSink == nullptr || pdwCookie == nullptr) {
        return E_POINTER;
    }
    IOPCDataCallback *sink = nullptr;
    HRESULT hr = pUnkSink->QueryInterface(IID_IOPCDataCallback, reinterpret_cast<void **>(&sink));
    if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && sink == nullptr)) {
        return CONNECT_E_CANNOTCONNECT;
    }
    if (FAILED(hr)) {
        return hr;
    }
    DWORD cookie = 0;
    {
        platform::Lock hold(lock_);
        Slot *slot = nullptr;
        for (Slot &candidate : slots_) {
            if (candidate.sink == nullptr) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr) {
            size_t used = slots_.size();
            size_t grown = used == 0 ? 1 : used == 1 ? 4 : used * 2;
            try {
                slots_.resize(grown);
                slot = &slots_[used];
            } catch (const std::bad_alloc &) {
                slot = nullptr;
            }
        }
        if (slot != nullptr) {
            cookie = nextCookie_;
            // Skip zero and any cookie still in use after the counter wraps.
            for (bool taken = true; taken;) {
                taken = cookie == 0;
                for (const Slot &other : slots_) {
                    taken = taken || (other.sink != nullptr && other.cookie == cookie);
                }
                if (taken) {
                    ++cookie;
                }
            }
            nextCookie_ = cookie + 1;
            slot->sink = sink;
            slot->cookie = cookie;
        }
    }
    if (cookie == 0) {
        sink->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT DataCallbackPoint::Unadvise(DWORD dwCookie)
{
    IOPCDataCallback *sink = nullptr;
    {
        platform::Lock hold(lock_);
        for (Slot &slot : slots_) {
            if (slot.sink != nullptr && dwCookie != 0 && slot.cookie == dwCookie) {
                sink = slot.sink;
                slot = Slot{};
                break;
            }
        }
    }
    if (sink == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    sink->Release();
    return S_OK;
}

HRESULT DataCallbackPoint::EnumConnections(IEnumConnections **ppEnum)
{
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    try {
        std::vector<CONNECTDATA> connections;
        platform::Lock hold(lock_);
        for (const Slot &slot : slots_) {
            if (slot.sink != nullptr) {
                connections.push_back(CONNECTDATA{slot.sink, slot.cookie});
            }
        }
        return OGroupConnectionEnum::Make(connections, ppEnum);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

bool DataCallbackPoint::HasSinks()
{
    platform::Lock hold(lock_);
    for (const Slot &slot : slots_) {
        if (slot.sink != nullptr) {
            return true;
        }
    }
    return false;
}

std::vector<DataCallbackPoint::Slot> DataCallbackPoint::Snapshot()
{
    std::vector<Slot> sinks;
    platform::Lock hold(lock_);
    sinks.reserve(slots_.size());
    for (const Slot &slot : slots_) {
        if (slot.sink != nullptr) {
            sinks.push_back(slot);
            slot.sink->AddRef();
        }
    }
    return sinks;
}

bool DataCallbackPoint::IsAdvised(DWORD cookie)
{
    platform::Lock hold(lock_);
    for (const Slot &slot : slots_) {
        if (slot.sink != nullptr && slot.cookie == cookie) {
            return true;
        }
    }
    return false;
}

void DataCallbackPoint::ReleaseAll()
{
    std::vector<Slot> slots;
    {
        platform::Lock hold(lock_);
        slots.swap(slots_);
    }
    for (Slot &slot : slots) {
        if (slot.sink != nullptr) {
            slot.sink->Release();
        }
    }
}

} // namespace quenlor
