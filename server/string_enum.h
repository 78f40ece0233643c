// OStringEnum: the IEnumString enumerator that browsing hands out, over the
// names of one tag group's child groups (OPC_BRANCH, OPC_FLAT) or tags
// (OPC_LEAF), or over nothing (any other filter type).
//
// It walks the live lists of its branch and takes no copy. The branch stays
// valid for the enumerator's whole life: the enumerator counts itself among
// the connected clients of the tag database (tagdb/doc.h), so the
// configuration cannot be replaced under it even after its server is gone,
// and it holds one count of the module's lock count, so the module and its
// document stay loaded. It keeps no reference on the server.
//
// One enumerator may be used from several threads; its position is locked.
#pragma once

#include <atomic>
#include <cstddef>

#include "common/ole_interfaces.h"
#include "common/opc_da.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class OTagGroup;

class OStringEnum final : public IEnumString {
public:
    // A new enumerator over `branch` with `filterType`, at the start of its
    // list, as IEnumString; E_OUTOFMEMORY when it cannot be made.
    static HRESULT Make(const OTagGroup &branch, DWORD filterType, IEnumString **out);

    OStringEnum(const OStringEnum &) = delete;
    OStringEnum &operator=(const OStringEnum &) = delete;

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    // A client gives back one of its references; the object goes with the last.
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(Next)(ULONG celt, LPOLESTR *rgelt, ULONG *pceltFetched) override;
    STDMETHOD(Skip)(ULONG celt) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumString **ppenum) override;

private:
    OStringEnum(const OTagGroup &branch, DWORD filterType);
    ~OStringEnum();

    // The length of the chosen list, read from the branch each time.
    size_t ListSize() const;
    const std::u16string &NameAt(size_t index) const;

    std::atomic<LONG> refCount_{0};

    platform::CriticalSection mutex_;
    size_t position_ GUARDED_BY(mutex_) = 0;

    // Constant after construction.
    const OTagGroup &branch_;
    // A plain number: a client may pass any value, not only the three
    // that the enumeration names.
    const DWORD filterType_;
};

} // namespace quenlor
