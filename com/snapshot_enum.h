// OSnapshotEnum: a standard COM enumerator (Next, Skip, Reset, Clone) over
// a fixed list of elements taken when it is made.
//
// Used for the connection points of a container (IEnumConnectionPoints), for
// the connections of one point (IEnumConnections) and for a group's advise
// connections (IEnumSTATDATA). The snapshot holds
// one reference on each interface pointer it lists, and Next hands out one
// more to the caller. Each enumerator holds one count of the module's lock
// count. One enumerator may be used from several threads.
#pragma once

#include <atomic>
#include <new>
#include <vector>

#include "com/module_lock.h"
#include "common/ole_interfaces.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

// How to count references on an element of the list.
inline IUnknown *ElementInterface(IConnectionPoint *point)
{
    return point;
}
inline IUnknown *ElementInterface(const CONNECTDATA &data)
{
    return data.pUnk;
}
inline IUnknown *ElementInterface(const STATDATA &data)
{
    return data.pAdvSink;
}

template <class Interface, class Element, const IID &kIid>
class OSnapshotEnum final : public Interface {
public:
    // Takes its own reference on every element; throws std::bad_alloc.
    explicit OSnapshotEnum(const std::vector<Element> &elements) : elements_(elements)
    {
        for (const Element &element : elements_) {
            ElementInterface(element)->AddRef();
        }
        ModuleLockAdd();
    }
    OSnapshotEnum(const OSnapshotEnum &) = delete;
    OSnapshotEnum &operator=(const OSnapshotEnum &) = delete;

    // A new enumerator over `elements` as the interface asked for.
    static HRESULT Make(const std::vector<Element> &elements, Interface **out)
    {
        *out = nullptr;
        OSnapshotEnum *made = nullptr;
        try {
            made = new OSnapshotEnum(elements);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        made->AddRef();
        *out = made;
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
            ElementInterface(rgelt[fetched])->AddRef();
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
        HRESULT hr = Make(elements_, ppEnum);
        if (SUCCEEDED(hr)) {
            static_cast<OSnapshotEnum *>(*ppEnum)->SetPosition(position);
        }
        return hr;
    }

private:
    void SetPosition(size_t position)
    {
        platform::Lock hold(mutex_);
        position_ = position;
    }

    ~OSnapshotEnum()
    {
        for (const Element &element : elements_) {
            ElementInterface(element)->Release();
        }
        ModuleLockRelease();
    }

    const std::vector<Element> elements_;
    std::atomic<LONG> refCount_{0};
    platform::CriticalSection mutex_;
    size_t position_ GUARDED_BY(mutex_) = 0;
};

using OConnectionPointEnum =
    OSnapshotEnum<IEnumConnectionPoints, IConnectionPoint *, IID_IEnumConnectionPoints>;
using OConnectionEnum = OSnapshotEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using OStatDataEnum = OSnapshotEnum<IEnumSTATDATA, STATDATA, IID_IEnumSTATDATA>;

} // namespace quenlor
