#include "group/advise_holder.h"

#include <new>
#include <utility>

#include "com/module_lock.h"
#include "com/snapshot_enum.h"

namespace quenlor {

Ref<ODataAdviseHolder> ODataAdviseHolder::Create()
{
    return Ref<ODataAdviseHolder>(new (std::nothrow) ODataAdviseHolder());
}

ODataAdviseHolder::ODataAdviseHolder()
{
    ModuleLockAdd();
}

ODataAdviseHolder::~ODataAdviseHolder()
{
    std::vector<Connection> connections;
    {
        platform::Lock hold(lock_);
        connections.swap(connections_);
    }
    connections.clear();
    ModuleLockRelease();
}

HRESULT ODataAdviseHolder::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDataAdviseHolder) {
        *ppv = static_cast<IDataAdviseHolder *>(this);
        AddRef(); // the caller's reference
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG ODataAdviseHolder::AddRef()
{
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG ODataAdviseHolder::Release()
{
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT ODataAdviseHolder::Advise(IDataObject *, FORMATETC *pFetc, DWORD advf, IAdviseSink *pAdvise,
                                  DWORD *pdwConnection)
{
    if (pdwConnection != nullptr) {
        *pdwConnection = 0;
    }
    if (pFetc == nullptr || pAdvise == nullptr || pdwConnection == nullptr) {
        return E_INVALIDARG;
    }
    Connection connection;
    connection.format = *pFetc;
    connection.format.ptd = nullptr;
    connection.advf = advf;
    connection.sink = Ref<IAdviseSink>::Share(pAdvise);
    {
        platform::Lock hold(lock_);
        DWORD cookie = nextCookie_;
        // Skip zero and any cookie still in use after the counter wraps.
        for (bool taken = true; taken;) {
            taken = cookie == 0;
            for (const Connection &other : connections_) {
                taken = taken || other.cookie == cookie;
            }
            if (taken) {
                ++cookie;
            }
        }
        connection.cookie = cookie;
        try {
            // Moved: the sink is called (AddRef) before the lock, not under it.
            connections_.push_back(std::move(connection));
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        nextCookie_ = cookie + 1;
        *pdwConnection = cookie;
    }
    return S_OK;
}

HRESULT ODataAdviseHolder::Unadvise(DWORD dwConnection)
{
    // The sink's reference goes after the lock, as `sink` leaves scope.
    Ref<IAdviseSink> sink;
    {
        platform::Lock hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (dwConnection != 0 && it->cookie == dwConnection) {
                sink = std::move(it->sink);
                connections_.erase(it);
                break;
            }
        }
    }
    return sink ? S_OK : OLE_E_NOCONNECTION;
}

std::vector<ODataAdviseHolder::Connection> ODataAdviseHolder::Snapshot()
{
    platform::Lock hold(lock_);
    return connections_;
}

bool ODataAdviseHolder::FindConnection(DWORD cookie, Connection &out)
{
    platform::Lock hold(lock_);
    for (const Connection &connection : connections_) {
        if (cookie != 0 && connection.cookie == cookie) {
            out = connection;
            return true;
        }
    }
    return false;
}

bool ODataAdviseHolder::IsAdvised(DWORD cookie)
{
    platform::Lock hold(lock_);
    for (const Connection &connection : connections_) {
        if (connection.cookie == cookie) {
            return true;
        }
    }
    return false;
}

HRESULT ODataAdviseHolder::EnumAdvise(IEnumSTATDATA **ppenumAdvise)
{
    if (ppenumAdvise == nullptr) {
        return E_POINTER;
    }
    *ppenumAdvise = nullptr;
    try {
        std::vector<STATDATA> elements;
        platform::Lock hold(lock_);
        elements.reserve(connections_.size());
        for (const Connection &connection : connections_) {
            STATDATA data{};
            data.formatetc = connection.format;
            data.advf = connection.advf;
            data.pAdvSink = connection.sink.get();
            data.dwConnection = connection.cookie;
            elements.push_back(data);
        }
        return OStatDataEnum::Make(elements, ppenumAdvise);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ODataAdviseHolder::SendOnDataChange(IDataObject *pDataObject, DWORD, DWORD)
{
    if (pDataObject == nullptr) {
        return E_INVALIDARG;
    }
    std::vector<Connection> connections;
    try {
        connections = Snapshot();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    for (Connection &connection : connections) {
        // A connection that a sink unadvised during this pass is skipped.
        // So is one whose format the data object does not offer (a
        // write-complete connection): it waits for its completions and
        // does not turn a delivery to the others into a failure.
        if (IsAdvised(connection.cookie) &&
            pDataObject->QueryGetData(&connection.format) == S_OK) {
            STGMEDIUM medium{};
            result = pDataObject->GetData(&connection.format, &medium);
            if (SUCCEEDED(result)) {
                connection.sink->OnDataChange(&connection.format, &medium);
                ReleaseStgMedium(&medium);
            }
        }
    }
    return result;
}

} // namespace quenlor
