// ConnectionPoint: one IConnectionPoint of a connection-point container,
// for sinks of one interface, kept in a SinkTable.
//
// The point is a part of its container: it has no reference count of its
// own (AddRef and Release count on the container), and the container keeps
// it as a member. A deliverer takes Sinks<Interface>(): a snapshot of the
// advised sinks, each with a counted reference, so that it calls them
// outside every lock and a concurrent Unadvise cannot free a sink in use.
//
// Thread safety: as SinkTable; the container and the IID are constant.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "com/sink_table.h"
#include "common/ole_interfaces.h"

namespace quenlor {

// Sinks of one interface, each holding one reference, released together.
template <class Interface> class SinkSnapshot {
public:
    explicit SinkSnapshot(std::vector<CONNECTDATA> sinks) : sinks_(std::move(sinks)) {}
    ~SinkSnapshot()
    {
        for (const CONNECTDATA &data : sinks_) {
            data.pUnk->Release();
        }
    }
    SinkSnapshot(const SinkSnapshot &) = delete;
    SinkSnapshot &operator=(const SinkSnapshot &) = delete;

    size_t size() const { return sinks_.size(); }
    bool empty() const { return sinks_.empty(); }
    // The table stored each sink as its answer for Interface.
    Interface *operator[](size_t i) const { return static_cast<Interface *>(sinks_[i].pUnk); }
    DWORD Cookie(size_t i) const { return sinks_[i].dwCookie; }

private:
    std::vector<CONNECTDATA> sinks_;
};

class ConnectionPoint final : public IConnectionPoint {
public:
    // `container` answers IConnectionPointContainer and outlives the point;
    // `iid` is the sinks' interface.
    ConnectionPoint(IUnknown &container, const IID &iid) : container_(container), sinks_(iid) {}

    // The sinks advised now; throws std::bad_alloc.
    template <class Interface> SinkSnapshot<Interface> Sinks()
    {
        return SinkSnapshot<Interface>(sinks_.Snapshot());
    }
    // Releases every sink (the container's last release).
    void Clear() { sinks_.Clear(); }
    bool HasSinks() { return !sinks_.Empty(); }
    // Whether the sink with `cookie` is still advised: a deliverer skips a
    // sink of its snapshot that was unadvised meanwhile.
    bool IsAdvised(DWORD cookie) { return sinks_.Contains(cookie); }

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetConnectionInterface)(IID *pIID) override;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer **ppCPC) override;
    STDMETHOD(Advise)(IUnknown *pUnkSink, DWORD *pdwCookie) override;
    STDMETHOD(Unadvise)(DWORD dwCookie) override;
    STDMETHOD(EnumConnections)(IEnumConnections **ppEnum) override;

private:
    IUnknown &container_;
    SinkTable sinks_;
};

} // namespace quenlor
