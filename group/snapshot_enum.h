// SnapshotEnum: a standard COM enumerator (Next, Skip, Reset, Clone) over a
// fixed list of elements taken when it is made, for the group's advise
// connections (IEnumSTATDATA), its connection points (IEnumConnectionPoints)
// and the connections of its callback point (IEnumConnections).
//
// The snapshot holds one reference on each interface pointer it lists, and
// Next hands out one more to the caller with every element. Each enumerator
// holds one count of the module lock. One enumerator may be used from
// several threads.
#pragma once

#include <atomic>
#include <new>
#include <vector>

#include "common/ole_interfaces.h"
#include "group/module_lock.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

// The interface whose references an element carries.
inline IUnknown *EnumElementInterface(IConnectionPoint *point)
{
    return point;
}
inline IUnknown *EnumElementInterface(const CONNECTDATA &data)
{
    return data.pUnk;
}
inline IUnknown *EnumElementInterface(const STATDATA &data)
{
    return data.pAdvSink;
}

template <class Interface, class Element, const IID &kIid>
class SnapshotEnum final : public Interface {
public:
    // A new enumerator over `elements` at `position`: S_OK or E_OUTOFMEMORY.
    static HRESULT Make(const std::vector<Element> &elements, Interface **out, size_t position = 0)
    {
        *out = nullptr;
        try {
            *out = new SnapshotEnum(elements, position);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == kIid) {
            *ppv = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }
    STDMETHOD_(ULONG, Release)() override
    {
        LONG count = refCount_.fetch_sub(1) - 1;
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }
    STDMETHOD(Next)(ULONG celt, Element *rgelt, ULONG *pceltFetched) override
    {
        if (pceltFetched != nullptr) {
            *pceltFetched = 0;
        }
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) {
            return E_POINTER;
        }
        platform::Lock hold(mutex_);
        ULONG fetched = 0;
        while (fetched < celt && position_ < elements_.size()) {
            rgelt[fetched] = elements_[position_++];
            EnumElementInterface(rgelt[fetched])->AddRef();
            ++fetched;
        }
        if (pceltFetched != nullptr) {
            *pceltFetched = fetched;
        }
        return fetched == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG celt) override
    {
        platform::Lock hold(mutex_);
        size_t left = elements_.size() - position_;
        if (celt > left) {
            position_ = elements_.size();
            return S_FALSE;
        }
        position_ += celt;
        return S_OK;
    }
    STDMETHOD(Reset)() override
    {
        platform::Lock hold(mutex_);
        position_ = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(Interface **ppEnum) override
    {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        size_t position;
        {
            platform::Lock hold(mutex_);
            position = position_;
        }
        return Make(elements_, ppEnum, position);
    }

private:
    SnapshotEnum(const std::vector<Element> &elements, size_t position)
        : elements_(elements), position_(position)
    {
        for (const Element &element : elements_) {
            EnumElementInterface(element)->AddRef();
        }
        ModuleLockAdd();
    }
    ~SnapshotEnum()
    {
        for (const Element &element : elements_) {
            EnumElementInterface(element)->Release();
        }
        ModuleLockRelease();
    }

    const std::vector<Element> elements_;
    std::atomic<LONG> refCount_{1};
    platform::CriticalSection mutex_;
    size_t position_ GUARDED_BY(mutex_);
};

using OStatDataEnum = SnapshotEnum<IEnumSTATDATA, STATDATA, IID_IEnumSTATDATA>;
using OGroupPointEnum =
    SnapshotEnum<IEnumConnectionPoints, IConnectionPoint *, IID_IEnumConnectionPoints>;
using OGroupConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;

} // namespace quenlor
