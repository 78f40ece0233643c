// DataCallbackPoint: the group's one connection point, where clients advise
// IOPCDataCallback sinks.
//
// Part of the group object: its references count on the group. Slots: the
// first sink takes one slot, a second makes four, and a full set doubles; a
// slot freed by Unadvise is reused first and the slot count never shrinks.
// Cookies are 32-bit values from a counter, never zero and unique among the
// advised sinks; a zero, stale or foreign cookie designates nothing
// (CONNECT_E_NOCONNECTION). The table is guarded by the group's `lock`; the
// sinks' own methods (QueryInterface, Release) are called outside it.
// Deliveries take a Snapshot, which holds a reference on every sink.
#pragma once

#include <vector>

#include "common/ole_interfaces.h"
#include "common/opc_da.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class DataCallbackPoint final : public IConnectionPoint {
public:
    struct Slot {
        IOPCDataCallback *sink = nullptr;
        DWORD cookie = 0;
    };

    DataCallbackPoint(IConnectionPointContainer &container, platform::CriticalSection &lock)
        : container_(container), lock_(lock)
    {
    }
    DataCallbackPoint(const DataCallbackPoint &) = delete;
    DataCallbackPoint &operator=(const DataCallbackPoint &) = delete;

    bool HasSinks();
    // The advised sinks in slot order, each with a reference for the caller.
    // Throws std::bad_alloc.
    std::vector<Slot> Snapshot();
    bool IsAdvised(DWORD cookie);
    // Releases every sink; for the group's destruction.
    void ReleaseAll();

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetConnectionInterface)(IID *pIID) override;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer **ppCPC) override;
    STDMETHOD(Advise)(IUnknown *pUnkSink, DWORD *pdwCookie) override;
    STDMETHOD(Unadvise)(DWORD dwCookie) override;
    STDMETHOD(EnumConnections)(IEnumConnections **ppEnum) override;

private:
    IConnectionPointContainer &container_;
    platform::CriticalSection &lock_;
    std::vector<Slot> slots_ GUARDED_BY(lock_);
    DWORD nextCookie_ GUARDED_BY(lock_) = 1;
};

} // namespace quenlor
