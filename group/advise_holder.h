// ODataAdviseHolder: the IDataObject advise connections of one group.
//
// Each connection keeps a copy of the client's FORMATETC (without a target
// device: the group accepts none), the advise flags (stored, not acted on),
// one counted reference to the client's IAdviseSink and its cookie. Cookies
// are 32-bit values from a counter of the holder, never zero and never
// shared by two live connections; a zero, stale or foreign cookie designates
// nothing (OLE_E_NOCONNECTION). Sinks are always called outside the
// holder's lock, from a snapshot that holds its own references, so a sink
// may unadvise itself or others while it is being called.
//
// The group holds the holder (created at the first DAdvise, kept for the
// group's life); each live holder holds one count of the module lock.
// Thread-safe.
#pragma once

#include <atomic>
#include <vector>

#include "com/ref.h"
#include "common/ole_interfaces.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class ODataAdviseHolder final : public IDataAdviseHolder {
public:
    // A new holder, or null when memory runs out.
    static Ref<ODataAdviseHolder> Create();

    // One advise connection with its own reference on the sink; a copy
    // holds another.
    struct Connection {
        FORMATETC format{};
        DWORD advf = 0;
        Ref<IAdviseSink> sink;
        DWORD cookie = 0;
    };
    // The connection with `cookie`, or false.
    bool FindConnection(DWORD cookie, Connection &out);
    // Whether `cookie` still designates a connection.
    bool IsAdvised(DWORD cookie);

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    // A client gives back one of its references; the object goes with the last.
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(Advise)
    (IDataObject *pDataObject, FORMATETC *pFetc, DWORD advf, IAdviseSink *pAdvise,
     DWORD *pdwConnection) override;
    STDMETHOD(Unadvise)(DWORD dwConnection) override;
    STDMETHOD(EnumAdvise)(IEnumSTATDATA **ppenumAdvise) override;
    STDMETHOD(SendOnDataChange)(IDataObject *pDataObject, DWORD dwReserved, DWORD advf) override;

private:
    ODataAdviseHolder();
    ~ODataAdviseHolder();
    // Copies of the connections.
    std::vector<Connection> Snapshot();

    std::atomic<LONG> refCount_{1};
    platform::CriticalSection lock_;
    std::vector<Connection> connections_ GUARDED_BY(lock_);
    DWORD nextCookie_ GUARDED_BY(lock_) = 1;
};

} // namespace quenlor
