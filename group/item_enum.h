// OItemEnum: the IEnumOPCItemAttributes enumerator over a group's items.
//
// It holds a counted reference on its group, so the group lives as long as
// the enumerator. A pass takes a snapshot of the items' server handles (in
// the order of the group's `items` map) at its first Next or Skip after
// creation or Reset, and looks each one up again under the group's itemLock_
// when it is reached: items removed meanwhile are skipped, items added
// meanwhile wait for the next pass, and no item comes twice in one pass.
// One enumerator may be used from several threads; its position is locked.
#pragma once

#include <atomic>
#include <vector>

#include "com/ref.h"
#include "common/opc_da.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class OGroup;

class OItemEnum final : public IEnumOPCItemAttributes {
public:
    explicit OItemEnum(OGroup *group);
    OItemEnum(const OItemEnum &) = delete;
    OItemEnum &operator=(const OItemEnum &) = delete;

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    // A client gives back one of its references; the object goes with the last.
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(Next)(ULONG celt, OPCITEMATTRIBUTES **ppItemArray, ULONG *pceltFetched) override;
    STDMETHOD(Skip)(ULONG celt) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumOPCItemAttributes **ppEnumItemAttributes) override;

private:
    ~OItemEnum();
    void StartPassIfNeeded() REQUIRES(mutex_);

    Ref<OGroup> group_;
    std::atomic<LONG> refCount_{0};

    platform::CriticalSection mutex_;
    bool started_ GUARDED_BY(mutex_) = false;
    std::vector<OPCHANDLE> pass_ GUARDED_BY(mutex_);
    size_t position_ GUARDED_BY(mutex_) = 0;
};

// Frees what one attributes record holds (not the record itself).
void ClearItemAttributes(OPCITEMATTRIBUTES &attributes);

} // namespace quenlor
