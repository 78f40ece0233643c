// IOPCAsyncIO and IOPCAsyncIO2 of the group: every Read, Write and Refresh
// becomes an AsyncRequest at the tail of the group's queue and starts one
// request thread, which carries out queued requests from the head and
// delivers their completions.
//
// A request thread holds a counted reference on its group and one count of
// the module lock until it ends. A request whose thread cannot start stays
// queued without either; the next request's thread carries it out first,
// and if none comes the group's destruction frees it undelivered.
#include <atomic>
#include <new>
#include <utility>

#include "com/module_lock.h"
#include "com/task_memory.h"
#include "group/change_detection.h"
#include "group/group.h"
#include "group/value_conversion.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

// The priority of the original platform's scale that request threads use.
constexpr int kRequestThreadPriority = 1;

std::atomic<DWORD> nextCancelId{0};

// The mark, until the request is carried out, of a value whose type no
// conversion takes.
constexpr HRESULT kUnconvertibleValue = OPC_E_BADTYPE;
std::atomic<int> refusedThreadStarts{0};

bool RefuseThreadStart()
{
    int left = refusedThreadStarts.load();
    while (left > 0) {
        if (refusedThreadStarts.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

// A request of `kind` for `count` handles, or null when memory runs out.
std::unique_ptr<AsyncRequest> MakeRequest(RequestKind kind, DWORD count, const OPCHANDLE *handles,
                                          const VARIANT *values)
{
    try {
        auto request = std::make_unique<AsyncRequest>();
        request->kind = kind;
        request->count = count;
        if (count > 0) {
            request->items.assign(handles, handles + count);
        }
        if (values != nullptr) {
            request->errors.assign(count, S_OK);
            request->values.reserve(count);
            for (DWORD i = 0; i < count; ++i) {
                VARIANT copy;
                VariantInit(&copy);
                if (!IsConvertibleType(values[i].vt)) {
                    // Not copied: what it holds may be anything. The write
                    // of this item is refused when the request is carried out.
                    request->errors[i] = kUnconvertibleValue;
                } else if (FAILED(VariantCopy(&copy, const_cast<VARIANT *>(&values[i])))) {
                    // The Windows declaration takes a non-const source; it is
                    // not changed.
                    return nullptr;
                }
                request->values.push_back(copy);
            }
        }
        return request;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

DWORD NextCancelId()
{
    return nextCancelId.fetch_add(1) + 1;
}

void OGroup::RefuseRequestThreadsForTesting(int count)
{
    refusedThreadStarts.store(count);
}

HRESULT OGroup::Submit(std::unique_ptr<AsyncRequest> request)
{
    try {
        platform::Lock hold(itemLock_);
        items_.QueueRequest(std::move(request));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // The request thread's reference on the group, handed to the thread
    // once it runs.
    Ref<OGroup> threadHold = Ref<OGroup>::Share(this);
    ModuleLockAdd();
    std::unique_ptr<platform::Thread> thread;
    if (!RefuseThreadStart()) {
        thread = platform::Thread::Start(
            [this] {
                RunRequests();
                // Last: no module code runs on this thread once the count is gone.
                ModuleLockRelease();
            },
            kRequestThreadPriority);
    }
    if (thread == nullptr) {
        ModuleLockRelease();
        return E_FAIL;
    }
    static_cast<void>(threadHold.Detach());
    thread->Detach();
    return S_OK;
}

void OGroup::RunRequests()
{
    // Adopts the thread's reference on the group; its release at the end
    // may be the last.
    Ref<OGroup> threadHold(this);
    for (;;) {
        platform::Lock delivery(lock_);
        std::unique_ptr<AsyncRequest> request;
        bool cancelled = false;
        {
            platform::Lock hold(itemLock_);
            request = items_.TakeRequest();
            if (request == nullptr) {
                break;
            }
            // Without a callback sink a cancelled request is carried out.
            cancelled = request->cancelled && HasCallbackSinks();
            if (!cancelled) {
                CarryOut(*request);
            }
        }
        if (cancelled) {
            NotifyCancelComplete(*request);
        } else {
            Complete(*request);
        }
    }
}

void OGroup::CarryOut(AsyncRequest &request)
{
    switch (request.kind) {
    case RequestKind::Refresh:
        CarryOutRefresh();
        break;
    case RequestKind::Read:
        CarryOutRead(request);
        break;
    case RequestKind::Write:
        CarryOutWrite(request);
        break;
    }
}

void OGroup::CarryOutRefresh()
{
    if (!active_.load()) {
        return;
    }
    PollTopics();
    platform::Lock values(tagLock);
    for (const auto &entry : items_.Listed()) {
        OGroupItem &item = *entry.second;
        if (!item.active) {
            continue;
        }
        OModbusTag &tag = *item.tag;
        TakeValue(item, tag);
        item.quality = tag.quality;
        item.changed = true;
        if (tag.value.vt == VT_UI2) {
            item.requestedType = VT_I4;
        }
    }
}

void OGroup::CarryOutRead(AsyncRequest &request)
{
    PollList one;
    for (DWORD i = 0; i < request.count; ++i) {
        OGroupItem *item = FindItem(request.items[i]);
        if (item == nullptr) {
            break;
        }
        OModbusTag &tag = *item->tag;
        const bool inService = active_.load() && item->active;
        const bool poll = request.source == OPC_DS_DEVICE ||
                          (inService && tag.device != nullptr && tag.device->simulate != 0);
        if (poll) {
            try {
                one.assign(1, &tag);
            } catch (const std::bad_alloc &) {
                break;
            }
            PollTags(*tag.device, one);
        }
        platform::Lock values(tagLock);
        if (request.source == OPC_DS_DEVICE || inService) {
            item->quality = tag.quality;
        } else {
            item->quality = OPC_QUALITY_OUT_OF_SERVICE;
        }
        TakeValue(*item, tag);
        item->changed = true;
    }
}

void OGroup::CarryOutWrite(AsyncRequest &request)
{
    for (DWORD i = 0; i < request.count; ++i) {
        OGroupItem *item = FindItem(request.items[i]);
        if (item == nullptr) {
            // Neither this item nor those after it are written.
            for (DWORD j = i; j < request.count; ++j) {
                request.errors[j] = OPC_E_INVALIDHANDLE;
            }
            break;
        }
        request.errors[i] = request.errors[i] == kUnconvertibleValue
                                ? WriteRefusal(*item->tag, VT_ILLEGAL)
                                : WriteItem(*item, request.values[i]);
    }
}

void OGroup::Complete(AsyncRequest &request)
{
    if (HasCallbackSinks()) {
        if (request.kind == RequestKind::Write) {
            NotifyWriteComplete(request);
        } else {
            NotifyCallbacks(request.transactionId, request.kind == RequestKind::Read);
        }
        return;
    }
    CompleteByAdvise(request);
}

template <typename Prepare>
HRESULT OGroup::SubmitRequest(std::unique_ptr<AsyncRequest> request, DWORD *id, Prepare prepare)
{
    if (request == nullptr) {
        return E_OUTOFMEMORY;
    }
    *id = prepare(*request);
    return Submit(std::move(request));
}

template <typename Prepare>
HRESULT OGroup::SubmitItemRequest(RequestKind kind, DWORD count, const OPCHANDLE *handles,
                                  const VARIANT *values, DWORD *id, HRESULT **ppErrors,
                                  Prepare prepare)
{
    if (id != nullptr) {
        *id = 0;
    }
    if (ppErrors != nullptr) {
        *ppErrors = nullptr;
    }
    if (handles == nullptr || (kind == RequestKind::Write && values == nullptr) || id == nullptr ||
        ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    TaskArray<HRESULT> errors(count);
    auto request = MakeRequest(kind, count, handles, values);
    if (!errors.ok() || request == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = SubmitRequest(std::move(request), id, prepare);
    if (SUCCEEDED(hr)) {
        *ppErrors = errors.Detach();
    }
    return hr;
}

// IOPCAsyncIO2: the client names the transaction, the group a cancel ID;
// IOPCAsyncIO: the client names the advise connection, the group the
// transaction.

namespace {

// Fills in a version 2 request: its transaction and a new cancel ID, the
// identifier the call reports.
auto Version2(DWORD transactionId, DWORD source = OPC_DS_DEVICE)
{
    return [transactionId, source](AsyncRequest &request) {
        request.source = source;
        request.transactionId = transactionId;
        request.cancelId = NextCancelId();
        return request.cancelId;
    };
}

// Fills in a version 1 request: its advise connection, its source and the
// next of the group's transaction IDs (`next`), the identifier the call
// reports.
auto Version1(std::atomic<DWORD> &next, DWORD connection, DWORD source)
{
    return [&next, connection, source](AsyncRequest &request) {
        request.connection = connection;
        request.source = source;
        request.transactionId = next.fetch_add(1);
        return request.transactionId;
    };
}

} // namespace

HRESULT OGroup::Read(DWORD dwCount, OPCHANDLE *phServer, DWORD dwTransactionID, DWORD *pdwCancelID,
                     HRESULT **ppErrors)
{
    return SubmitItemRequest(RequestKind::Read, dwCount, phServer, nullptr, pdwCancelID, ppErrors,
                             Version2(dwTransactionID));
}

HRESULT OGroup::Write(DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues,
                      DWORD dwTransactionID, DWORD *pdwCancelID, HRESULT **ppErrors)
{
    return SubmitItemRequest(RequestKind::Write, dwCount, phServer, pItemValues, pdwCancelID,
                             ppErrors, Version2(dwTransactionID));
}

HRESULT OGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD *pdwCancelID)
{
    if (pdwCancelID == nullptr) {
        return E_INVALIDARG;
    }
    *pdwCancelID = 0;
    return SubmitRequest(MakeRequest(RequestKind::Refresh, 0, nullptr, nullptr), pdwCancelID,
                         Version2(dwTransactionID, dwSource));
}

HRESULT OGroup::Cancel2(DWORD dwCancelID)
{
    platform::Lock hold(itemLock_);
    return items_.CancelRequest(dwCancelID) ? S_OK : E_FAIL;
}

HRESULT OGroup::SetEnable(BOOL bEnable)
{
    enabled_.store(bEnable);
    return S_OK;
}

HRESULT OGroup::GetEnable(BOOL *pbEnable)
{
    if (pbEnable == nullptr) {
        return E_INVALIDARG;
    }
    *pbEnable = enabled_.load();
    return S_OK;
}

// IOPCAsyncIO

HRESULT OGroup::Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE *phServer,
                     DWORD *pTransactionID, HRESULT **ppErrors)
{
    return SubmitItemRequest(RequestKind::Read, dwCount, phServer, nullptr, pTransactionID,
                             ppErrors, Version1(nextTransactionId_, dwConnection, dwSource));
}

HRESULT OGroup::Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues,
                      DWORD *pTransactionID, HRESULT **ppErrors)
{
    return SubmitItemRequest(RequestKind::Write, dwCount, phServer, pItemValues, pTransactionID,
                             ppErrors, Version1(nextTransactionId_, dwConnection, OPC_DS_DEVICE));
}

HRESULT OGroup::Refresh(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD *pTransactionID)
{
    if (pTransactionID == nullptr) {
        return E_INVALIDARG;
    }
    *pTransactionID = 0;
    return SubmitRequest(MakeRequest(RequestKind::Refresh, 0, nullptr, nullptr), pTransactionID,
                         Version1(nextTransactionId_, dwConnection, dwSource));
}

HRESULT OGroup::Cancel(DWORD)
{
    return E_NOTIMPL;
}

} // namespace quenlor
