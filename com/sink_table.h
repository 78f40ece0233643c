// SinkTable: the sinks advised on one connection point, each held with one
// reference and named by a 32-bit cookie.
//
// Slots: the first sink takes one slot, a second makes four, and a full set
// doubles; a slot freed by Unadvise is reused first, and the slot count never
// shrinks. Cookies come from a counter of the table, never zero and unique
// among its advised sinks (a sink pointer would not fit in 32 bits). Advise
// stores the sink's answer to QueryInterface for the table's interface, so
// every stored pointer is of that interface.
//
// Thread safety: every method may be called from any thread; the table's own
// lock guards the slots and is held only while they are read or changed,
// never while a sink is called or released.
#pragma once

#include <vector>

#include "common/ole_interfaces.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class SinkTable {
public:
    // Sinks must answer `iid`; the reference is kept, not copied.
    explicit SinkTable(const IID &iid) : iid_(iid) {}
    // Releases every sink still advised.
    ~SinkTable();
    SinkTable(const SinkTable &) = delete;
    SinkTable &operator=(const SinkTable &) = delete;

    const IID &Interface() const { return iid_; }

    // CONNECT_E_CANNOTCONNECT if the sink does not answer the interface,
    // CONNECT_E_ADVISELIMIT if memory for a slot runs out; `*cookie` is zero
    // unless the call succeeds. Both pointers must be valid.
    HRESULT Advise(IUnknown *sink, DWORD *cookie);
    // CONNECT_E_NOCONNECTION for zero or a cookie that names no sink.
    HRESULT Unadvise(DWORD cookie);
    // An enumerator over the sinks advised now. `out` must be valid.
    HRESULT EnumConnections(IEnumConnections **out);
    // The sinks advised now, each with one reference that the caller
    // releases; throws std::bad_alloc.
    std::vector<CONNECTDATA> Snapshot();
    // Releases every sink and empties the table.
    void Clear();
    // Whether `cookie` names an advised sink now (zero names none).
    bool Contains(DWORD cookie);
    bool Empty();

private:
    struct Slot {
        IUnknown *sink = nullptr;
        DWORD cookie = 0;
    };

    DWORD NextCookie() REQUIRES(mutex_);

    // Constant after construction.
    const IID &iid_;

    platform::CriticalSection mutex_;
    std::vector<Slot> slots_ GUARDED_BY(mutex_);
    DWORD nextCookie_ GUARDED_BY(mutex_) = 1;
};

} // namespace quenlor
