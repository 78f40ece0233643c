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

namespace {

// Calls `call` with every sink of a snapshot of `point`'s callback sinks
// that is still advised when its turn comes: the result of the last call,
// S_OK when none was made. Throws std::bad_alloc.
template <class Call> HRESULT ForEachAdvisedSink(ConnectionPoint &point, Call call)
{
    HRESULT result = S_OK;
    SinkSnapshot<IOPCDataCallback> sinks = point.Sinks<IOPCDataCallback>();
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (point.IsAdvised(sinks.Cookie(i))) {
            result = call(*sinks[i]);
        }
    }
    return result;
}

// The advise connection that a version 1 request came in on, if it still
// exists.
bool ChooseConnection(const Ref<ODataAdviseHolder> &holder, const AsyncRequest &request,
                      ODataAdviseHolder::Connection &connection)
{
    return holder && holder->FindConnection(request.connection, connection);
}

// The format a completion goes out in: a write's is the write-complete
// stream, any other the connection's own.
FORMATETC CompletionFormat(const AsyncRequest &request, const FORMATETC &advised)
{
    FORMATETC format = advised;
    if (request.kind == RequestKind::Write) {
        format.cfFormat = static_cast<CLIPFORMAT>(cfWriteComplete);
    }
    return format;
}

// Hands `medium` to the sink, then frees it: the sink only reads it.
void SendToAdviseSink(IAdviseSink &sink, FORMATETC format, STGMEDIUM &medium)
{
    sink.OnDataChange(&format, &medium);
    ReleaseStgMedium(&medium);
}

} // namespace

void OGroup::CollectChanges(ChangeSet &changes)
{
    platform::Lock values(tagLock);
    for (const auto &entry : items_.Listed()) {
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
    // A disabled group still completes refreshes, never plain changes.
    if (!isReadComplete && transactionId == 0 && !enabled_.load()) {
        return S_OK;
    }
    const HRESULT quality = changes.MasterQuality();
    const HRESULT error = changes.MasterError();
    const OPCHANDLE group = clientHandle_.load();
    try {
        return ForEachAdvisedSink(callbackPoint_, [&](IOPCDataCallback &sink) {
            if (isReadComplete) {
                return sink.OnReadComplete(transactionId, group, quality, error, changes.Count(),
                                           changes.handles.data(), changes.values.data(),
                                           changes.qualities.data(), changes.timestamps.data(),
                                           changes.errors.data());
            }
            return sink.OnDataChange(transactionId, group, quality, error, changes.Count(),
                                     changes.handles.data(), changes.values.data(),
                                     changes.qualities.data(), changes.timestamps.data(),
                                     changes.errors.data());
        });
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

std::vector<OPCHANDLE> OGroup::ClientHandlesOf(const AsyncRequest &request)
{
    std::vector<OPCHANDLE> handles(request.count);
    platform::Lock hold(itemLock_);
    for (DWORD i = 0; i < request.count; ++i) {
        OGroupItem *item = FindItem(request.items[i]);
        handles[i] = item != nullptr ? item->clientHandle : 0;
    }
    return handles;
}

HRESULT OGroup::NotifyWriteComplete(const AsyncRequest &request)
{
    HRESULT masterError = S_OK;
    for (DWORD i = 0; i < request.count; ++i) {
        if (request.errors[i] != S_OK) {
            masterError = S_FALSE;
        }
    }
    try {
        std::vector<OPCHANDLE> handles = ClientHandlesOf(request);
        std::vector<HRESULT> errors(request.errors);
        return ForEachAdvisedSink(callbackPoint_, [&](IOPCDataCallback &sink) {
            return sink.OnWriteComplete(request.transactionId, clientHandle_.load(), masterError,
                                        request.count, handles.data(), errors.data());
        });
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::NotifyCancelComplete(const AsyncRequest &request)
{
    try {
        return ForEachAdvisedSink(callbackPoint_, [&](IOPCDataCallback &sink) {
            return sink.OnCancelComplete(request.transactionId, clientHandle_.load());
        });
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::BuildStream(STGMEDIUM *pmedium, DWORD transactionId, bool withTime)
{
    // Lock order is lock_ first, then itemLock_. CompleteByAdvise arrives here with lock_ already
    // held by the same thread, so lock_ must allow re-entry.
    platform::Lock delivery(lock_);
    try {
        ChangeSet changes;
        {
            platform::Lock hold(itemLock_);
            CollectChanges(changes);
        }
        const OPCHANDLE group = clientHandle_.load();
        // Capturing by reference works because BuildStreamMedium calls the lambda before it
        // returns.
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

HRESULT OGroup::BuildCompletion(const AsyncRequest &request, const FORMATETC &advised,
                                STGMEDIUM &medium)
{
    if (request.kind != RequestKind::Write) {
        return advised.cfFormat == cfData ? BuildDataStream(&medium, request.transactionId)
                                          : BuildDataTimeStream(&medium, request.transactionId);
    }
    try {
        std::vector<OPCHANDLE> handles = ClientHandlesOf(request);
        const OPCHANDLE group = clientHandle_.load();
        return BuildStreamMedium(medium, [&](CMemFile &file) {
            return WriteWriteCompleteStream(file, group, request.transactionId, handles,
                                            request.errors);
        });
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::CompleteByAdvise(AsyncRequest &request)
{
    platform::Lock delivery(lock_);
    ODataAdviseHolder::Connection connection;
    if (!ChooseConnection(AcquireAdviseHolder(), request, connection)) {
        return S_FALSE;
    }
    STGMEDIUM medium{};
    HRESULT hr = BuildCompletion(request, connection.format, medium);
    if (SUCCEEDED(hr)) {
        SendToAdviseSink(*connection.sink, CompletionFormat(request, connection.format), medium);
    }
    return hr;
}

} // namespace quenlor
