#include "tools/quenlor/change_sink.h"

#include <new>

namespace quenlor::client {

ChangeSink *ChangeSink::Create(platform::AutoResetEvent &wake)
{
    return new ChangeSink(wake);
}

std::vector<Change> ChangeSink::Take()
{
    std::vector<Change> taken;
    platform::Lock guard(lock_);
    taken.swap(queue_);
    return taken;
}

HRESULT ChangeSink::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOPCDataCallback)) {
        *ppv = static_cast<IOPCDataCallback *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG ChangeSink::AddRef()
{
    return ++refCount_;
}

ULONG ChangeSink::Release()
{
    ULONG left = --refCount_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT ChangeSink::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                 OPCHANDLE *phClientItems, VARIANT *pvValues, WORD *pwQualities,
                                 FILETIME *pftTimeStamps, HRESULT *pErrors)
{
    if (dwCount == 0) {
        return S_OK;
    }
    if (phClientItems == nullptr || pvValues == nullptr || pwQualities == nullptr ||
        pftTimeStamps == nullptr) {
        return E_INVALIDARG;
    }
    try {
        // Copied before the lock is taken: the group frees the arrays when
        // the call returns, and the owner should not wait on the copying.
        std::vector<Change> delivered;
        delivered.reserve(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            if (pErrors != nullptr && FAILED(pErrors[i])) {
                continue;
            }
            Change change;
            change.item = phClientItems[i];
            if (!change.value.CopyFrom(pvValues[i])) {
                return E_OUTOFMEMORY;
            }
            change.quality = pwQualities[i];
            change.time = pftTimeStamps[i];
            delivered.push_back(std::move(change));
        }
        {
            platform::Lock guard(lock_);
            queue_.reserve(queue_.size() + delivered.size());
            for (Change &change : delivered) {
                queue_.push_back(std::move(change));
            }
        }
        wake_.Set();
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ChangeSink::OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE *,
                                   VARIANT *, WORD *, FILETIME *, HRESULT *)
{
    return S_OK;
}

HRESULT ChangeSink::OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE *, HRESULT *)
{
    return S_OK;
}

HRESULT ChangeSink::OnCancelComplete(DWORD, OPCHANDLE)
{
    return S_OK;
}

} // namespace quenlor::client
