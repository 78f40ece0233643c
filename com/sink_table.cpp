#include "com/sink_table.h"

#include <new>

#include "com/snapshot_enum.h"

namespace quenlor {

SinkTable::~SinkTable()
{
    Clear();
}

DWORD SinkTable::NextCookie()
{
    DWORD cookie = nextCookie_;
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
    return cookie;
}

HRESULT SinkTable::Advise(IUnknown *unknown, DWORD *cookie)
{
    *cookie = 0;
    IUnknown *sink = nullptr;
    HRESULT hr = unknown->QueryInterface(iid_, reinterpret_cast<void **>(&sink));
    if (hr == E_NOINTERFACE) {
        return CONNECT_E_CANNOTCONNECT;
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (sink == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    bool stored = false;
    {
        platform::Lock hold(mutex_);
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
            slot->sink = sink;
            slot->cookie = NextCookie();
            *cookie = slot->cookie;
            stored = true;
        }
    }
    if (!stored) {
        sink->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    return S_OK;
}

HRESULT SinkTable::Unadvise(DWORD cookie)
{
    IUnknown *sink = nullptr;
    if (cookie != 0) {
        platform::Lock hold(mutex_);
        for (Slot &slot : slots_) {
            if (slot.sink != nullptr && slot.cookie == cookie) {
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

std::vector<CONNECTDATA> SinkTable::Snapshot()
{
    std::vector<CONNECTDATA> sinks;
    platform::Lock hold(mutex_);
    for (const Slot &slot : slots_) {
        if (slot.sink != nullptr) {
            sinks.push_back(CONNECTDATA{slot.sink, slot.cookie});
        }
    }
    for (const CONNECTDATA &data : sinks) {
        data.pUnk->AddRef();
    }
    return sinks;
}

HRESULT SinkTable::EnumConnections(IEnumConnections **out)
{
    *out = nullptr;
    try {
        std::vector<CONNECTDATA> sinks = Snapshot();
        // The enumerator takes references of its own; the snapshot's go.
        HRESULT hr = OConnectionEnum::Make(sinks, out);
        for (const CONNECTDATA &data : sinks) {
            data.pUnk->Release();
        }
        return hr;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

bool SinkTable::Contains(DWORD cookie)
{
    platform::Lock hold(mutex_);
    for (const Slot &slot : slots_) {
        if (slot.sink != nullptr && slot.cookie == cookie) {
            return true;
        }
    }
    return false;
}

bool SinkTable::Empty()
{
    platform::Lock hold(mutex_);
    for (const Slot &slot : slots_) {
        if (slot.sink != nullptr) {
            return false;
        }
    }
    return true;
}

void SinkTable::Clear()
{
    std::vector<Slot> sinks;
    {
        platform::Lock hold(mutex_);
        sinks.swap(slots_);
    }
    for (const Slot &slot : sinks) {
        if (slot.sink != nullptr) {
            slot.sink->Release();
        }
    }
}

} // namespace quenlor
