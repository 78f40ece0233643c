// IDataObject of the group: the OPC 1.0 way to receive data. GetData hands
// out a stream of the marked items; DAdvise makes an advise connection that
// receives such streams with every delivery, and the completions of version
// 1 asynchronous requests that name it.
#include "com/clipboard_formats.h"
#include "com/snapshot_enum.h"
#include "group/advise_holder.h"
#include "group/group.h"

namespace quenlor {

// Both stream formats go through QueryGetData first, so a medium is filled only for a format that
// method accepts.
HRESULT OGroup::GetData(FORMATETC *pformatetcIn, STGMEDIUM *pmedium)
{
    if (pformatetcIn == nullptr || pmedium == nullptr) {
        return E_INVALIDARG;
    }
    // Cleared before the format is checked, so a refused request leaves an empty medium that the
    // caller can still pass to ReleaseStgMedium.
    pmedium->tymed = TYMED_NULL;
    pmedium->hGlobal = nullptr;
    pmedium->pUnkForRelease = nullptr;
    HRESULT hr = QueryGetData(pformatetcIn);
    if (hr != S_OK) {
        return hr;
    }
    if (pformatetcIn->cfFormat == cfData) {
        return BuildDataStream(pmedium, 0);
    }
    // QueryGetData lets only two formats through, so what remains here is cfDataTime. The 0 is the
    // transaction ID, as in streams for data changes.
    return BuildDataTimeStream(pmedium, 0);
}

HRESULT OGroup::GetDataHere(FORMATETC *, STGMEDIUM *)
{
    return E_NOTIMPL;
}

HRESULT OGroup::QueryGetData(FORMATETC *pformatetc)
{
    if (pformatetc == nullptr) {
        return E_INVALIDARG;
    }
    // An exact comparison, not a bit test: a client offering TYMED_HGLOBAL | TYMED_ISTREAM (1 | 4
    // = 5) gets DV_E_TYMED, even if its format is also unknown.
    if (pformatetc->tymed != TYMED_HGLOBAL) {
        return DV_E_TYMED;
    }
    if (pformatetc->cfFormat == cfData || pformatetc->cfFormat == cfDataTime) {
        return S_OK;
    }
    return DV_E_FORMATETC;
}

HRESULT OGroup::GetCanonicalFormatEtc(FORMATETC *, FORMATETC *)
{
    return E_NOTIMPL;
}

HRESULT OGroup::SetData(FORMATETC *, STGMEDIUM *, BOOL)
{
    return E_NOTIMPL;
}

HRESULT OGroup::EnumFormatEtc(DWORD, IEnumFORMATETC **ppenumFormatEtc)
{
    if (ppenumFormatEtc != nullptr) {
        *ppenumFormatEtc = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT OGroup::DAdvise(FORMATETC *pformatetc, DWORD advf, IAdviseSink *pAdvSink,
                        DWORD *pdwConnection)
{
    // Zero is no connection's cookie, so a client refused below cannot mistake what it holds for a
    // live one.
    if (pdwConnection != nullptr) {
        *pdwConnection = 0;
    }
    if (pformatetc == nullptr || pAdvSink == nullptr || pdwConnection == nullptr) {
        return E_INVALIDARG;
    }
    // cfFormat is not tested here; the holder receives it as the client gave it.
    if (pformatetc->dwAspect != DVASPECT_CONTENT || pformatetc->ptd != nullptr ||
        pformatetc->lindex != -1 || pformatetc->tymed != TYMED_HGLOBAL) {
        return E_FAIL;
    }
    // Held across both the test and the creation: otherwise two simultaneous first calls could
    // each create a holder, and the connection made in the replaced one would be lost.
    platform::Lock hold(adviseLock_);
    if (!adviseHolder_) {
        adviseHolder_ = ODataAdviseHolder::Create();
        // adviseHolder_ stays empty after a failure, so the next DAdvise tries again.
        if (!adviseHolder_) {
            return E_OUTOFMEMORY;
        }
    }
    return adviseHolder_->Advise(static_cast<IDataObject *>(this), pformatetc, advf, pAdvSink,
                                 pdwConnection);
}

HRESULT OGroup::DUnadvise(DWORD dwConnection)
{
    Ref<ODataAdviseHolder> holder = AcquireAdviseHolder();
    // No holder means that no DAdvise has got as far as creating one, so no cookie can be valid.
    if (!holder) {
        return OLE_E_NOCONNECTION;
    }
    // The sink's last release runs outside adviseLock_.
    return holder->Unadvise(dwConnection);
}

HRESULT OGroup::EnumDAdvise(IEnumSTATDATA **ppenumAdvise)
{
    if (ppenumAdvise == nullptr) {
        return E_INVALIDARG;
    }
    *ppenumAdvise = nullptr;
    Ref<ODataAdviseHolder> holder = AcquireAdviseHolder();
    // Before the first holder exists the client gets this error and a null pointer, not an empty
    // enumerator.
    if (!holder) {
        return OLE_E_NOCONNECTION;
    }
    return holder->EnumAdvise(ppenumAdvise);
}

// IConnectionPointContainer

HRESULT OGroup::EnumConnectionPoints(IEnumConnectionPoints **ppEnum)
{
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    // Building the vector may throw, and no C++ exception may cross the COM boundary.
    try {
        std::vector<IConnectionPoint *> points{&callbackPoint_};
        return OConnectionPointEnum::Make(points, ppEnum);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP)
{
    if (ppCP == nullptr) {
        return E_POINTER;
    }
    *ppCP = nullptr;
    if (!(riid == IID_IOPCDataCallback)) {
        return CONNECT_E_NOCONNECTION;
    }
    *ppCP = &callbackPoint_;
    // The point's references count on the group, so a client that keeps only this pointer keeps
    // the whole group alive.
    callbackPoint_.AddRef();
    return S_OK;
}

} // namespace quenlor
