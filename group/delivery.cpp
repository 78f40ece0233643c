// Delivery of changes and completions to the group's clients: through the
// IOPCDataCallback sinks when at least one is advised, otherwise through the
// IDataObject advise connections.
//
// Every delivery holds lock_ from the collection of the marked
// items until its last sink has returned, so deliveries reach the sinks in
// the order their items were collected. The sinks come from a snapshot with
// references of its own, and no other lock is held while they run; a sink
// unadvised meanwhile gets no further call of that delivery.
#include <new>

#include "com/clipboard_formats.h"
#include "group/advise_holder.h"
#include "group/data_stream.h"
#include "group/group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

void OGroup::CollectChanges(ChangeSet &changes)
{
    platform::Lock values(tagLock);
    for (auto &entry : items_) {
        OGroupItem &item = *entry.second;
        if (item.changed) {
            changes.Add(item);
            item.changed = false;
        }
    }
}

Ref<ODataAdviseHolder> OGroup::AcquireAdviseHolder()
{
    platform::Lock hold(adviseLock_);
    return adviseHolder_;
}

HRESULT OGroup::SendChanges()
{
    platform::Lock delivery(lock_);
    if (changesPending_.load() && HasCallbackSinks()) {
        HRESULT hr = NotifyCallbacks(0, false);
        if (FAILED(hr)) {
            return hr;
        }
        changesPending_.store(false);
        return S_OK;
    }
    Ref<ODataAdviseHolder> holder = AcquireAdviseHolder();
    HRESULT result = S_FALSE;
    if (holder && changesPending_.load()) {
        result = holder->SendOnDataChange(static_cast<IDataObject *>(this), 0, 0);
        if (SUCCEEDED(result)) {
            changesPending_.store(false);
            result = S_OK;
        }
    }
    return result;
}

HRESULT OGroup::NotifyCallbacks(DWORD transactionId, bool isReadComplete)
{
    ChangeSet changes;
    try {
        {
            platform::Lock hold(itemLock_);
            CollectChanges(changes);
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    const HRESULT quality = changes.MasterQuality();
    const HRESULT error = changes.MasterError();
    const OPCHANDLE group = clientHandle_.load();
    HRESULT result = S_OK;
    try {
        SinkSnapshot<IOPCDataCallback> sinks = callbackPoint_.Sinks<IOPCDataCallback>();
        for (size_t i = 0; i < sinks.size(); ++i) {
            if (!callbackPoint_.IsAdvised(sinks.Cookie(i))) {
                continue;
            }
            if (isReadComplete) {
                result = sinks[i]->OnReadComplete(transactionId, group, quality, error,
                                                  changes.Count(), changes.handles.data(),
                                                  changes.values.data(), changes.qualities.data(),
                                                  changes.timestamps.data(), changes.errors.data());
            } else if (transactionId != 0 || enabled_.load()) {
                result = sinks[i]->OnDataChange(transactionId, group, quality, error,
                                                changes.Count(), changes.handles.data(),
                                                changes.values.data(), changes.qualities.data(),
                                                changes.timestamps.data(), changes.errors.data());
            }
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return result;
}

HRESULT OGroup::NotifyWriteComplete(const AsyncRequest &request)
{
    std::vector<OPCHANDLE> handles;
    HRESULT masterError = S_OK;
    try {
        handles.resize(request.count);
        platform::Lock hold(itemLock_);
        for (DWORD i = 0; i < request.count; ++i) {
            OGroupItem *item = FindItem(request.items[i]);
            handles[i] = item != nullptr ? item->clientHandle : 0;
            if (request.errors[i] != S_OK) {
                masterError = S_FALSE;
            }
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    try {
        std::vector<HRESULT> errors(request.errors);
        SinkSnapshot<IOPCDataCallback> sinks = callbackPoint_.Sinks<IOPCDataCallback>();
        for (size_t i = 0; i < sinks.size(); ++i) {
            if (callbackPoint_.IsAdvised(sinks.Cookie(i))) {
                result = sinks[i]->OnWriteComplete(request.transactionId, clientHandle_.load(),
                                                   masterError, request.count, handles.data(),
                                                   errors.data());
            }
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return result;
}

HRESULT OGroup::NotifyCancelComplete(const AsyncRequest &request)
{
    HRESULT result = S_OK;
    try {
        SinkSnapshot<IOPCDataCallback> sinks = callbackPoint_.Sinks<IOPCDataCallback>();
        for (size_t i = 0; i < sinks.size(); ++i) {
            if (callbackPoint_.IsAdvised(sinks.Cookie(i))) {
                result = sinks[i]->OnCancelComplete(request.transactionId, clientHandle_.load());
            }
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return result;
}

HRESULT OGroup::BuildStream(STGMEDIUM *pmedium, DWORD transactionId, bool withTime)
{
    platform::Lock delivery(lock_);
    try {
        ChangeSet changes;
        {
            platform::Lock hold(itemLock_);
            CollectChanges(changes);
        }
        const OPCHANDLE group = clientHandle_.load();
        return BuildStreamMedium(*pmedium, [&](CMemFile &file) {
            return WriteDataStream(file, group, transactionId, changes, withTime);
        });
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::BuildDataStream(STGMEDIUM *pmedium, DWORD transactionId)
{
    return BuildStream(pmedium, transactionId, false);
}

HRESULT OGroup::BuildDataTimeStream(STGMEDIUM *pmedium, DWORD transactionId)
{
    return BuildStream(pmedium, transactionId, true);
}

HRESULT OGroup::CompleteByAdvise(AsyncRequest &request)
{
    platform::Lock delivery(lock_);
    Ref<ODataAdviseHolder> holder = AcquireAdviseHolder();
    if (!holder) {
        return S_FALSE;
    }
    ODataAdviseHolder::Connection connection;
    bool found = holder->FindConnection(request.connection, connection);
    holder.Reset();
    if (!found) {
        return S_FALSE;
    }
    STGMEDIUM medium{};
    FORMATETC format = connection.format;
    HRESULT hr;
    if (request.kind == RequestKind::Write) {
        format.cfFormat = static_cast<CLIPFORMAT>(cfWriteComplete);
        try {
            std::vector<OPCHANDLE> handles(request.count);
            {
                platform::Lock hold(itemLock_);
                for (DWORD i = 0; i < request.count; ++i) {
                    OGroupItem *item = FindItem(request.items[i]);
                    handles[i] = item != nullptr ? item->clientHandle : 0;
                }
            }
            const OPCHANDLE group = clientHandle_.load();
            hr = BuildStreamMedium(medium, [&](CMemFile &file) {
                return WriteWriteCompleteStream(file, group, request.transactionId, handles,
                                                request.errors);
            });
        } catch (const std::bad_alloc &) {
            hr = E_OUTOFMEMORY;
        }
    } else if (connection.format.cfFormat == cfData) {
        hr = BuildDataStream(&medium, request.transactionId);
    } else {
        hr = BuildDataTimeStream(&medium, request.transactionId);
    }
    if (SUCCEEDED(hr)) {
        connection.sink->OnDataChange(&format, &medium);
        ReleaseStgMedium(&medium);
    }
    return hr;
}

} // namespace quenlor
