// ChangeSink: the client's own IOPCDataCallback, advised on a group's
// connection point by the subcommands that subscribe (watch, bridge).
//
// The group calls OnDataChange on its own update thread; the sink copies
// each delivered item into a Change (the item's client handle, a copy of
// its value, its quality and timestamp), queues it and sets the wake-up
// event that its owner waits on. The owner takes the queued changes with
// Take from its own thread. The sink is reference counted like any COM
// object: its creator holds the first reference, the group one more while
// it is advised. Safe to use from any thread: the queue is guarded by the
// sink's own lock, which is never held while calling out.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "common/com_api.h"
#include "common/opc_da.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor::client {

// One VARIANT that clears itself. Move only.
class Value {
public:
    Value() { VariantInit(&v_); }
    ~Value() { VariantClear(&v_); }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    Value(Value &&other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
    Value &operator=(Value &&other) noexcept
    {
        if (this != &other) {
            VariantClear(&v_);
            v_ = other.v_;
            VariantInit(&other.v_);
        }
        return *this;
    }
    // A copy of `source`; false if it cannot be copied (the value stays empty).
    bool CopyFrom(const VARIANT &source)
    {
        VariantClear(&v_);
        return SUCCEEDED(VariantCopy(&v_, const_cast<VARIANT *>(&source)));
    }
    const VARIANT &Get() const { return v_; }

private:
    VARIANT v_;
};

struct Change {
    OPCHANDLE item = 0;
    Value value;
    WORD quality = 0;
    FILETIME time{};
};

class ChangeSink final : public IOPCDataCallback {
public:
    // `wake` is set after each delivery; it must outlive the sink's use by
    // the group (until it is unadvised).
    static ChangeSink *Create(platform::AutoResetEvent &wake);

    // The changes queued since the last call, in order of delivery.
    std::vector<Change> Take();

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
     DWORD dwCount, OPCHANDLE *phClientItems, VARIANT *pvValues, WORD *pwQualities,
     FILETIME *pftTimeStamps, HRESULT *pErrors) override;
    STDMETHOD(OnReadComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
     DWORD dwCount, OPCHANDLE *phClientItems, VARIANT *pvValues, WORD *pwQualities,
     FILETIME *pftTimeStamps, HRESULT *pErrors) override;
    STDMETHOD(OnWriteComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
     OPCHANDLE *pClienthandles, HRESULT *pErrors) override;
    STDMETHOD(OnCancelComplete)(DWORD dwTransid, OPCHANDLE hGroup) override;

private:
    explicit ChangeSink(platform::AutoResetEvent &wake) : wake_(wake) {}
    ~ChangeSink() = default;

    // Constant after construction.
    platform::AutoResetEvent &wake_;

    std::atomic<ULONG> refCount_{1};
    platform::CriticalSection lock_;
    std::vector<Change> queue_ GUARDED_BY(lock_);
};

} // namespace quenlor::client
