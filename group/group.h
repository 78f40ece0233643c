// OGroup: the OPC group that a client creates through its server's
// AddGroup. It gathers items, serves synchronous reads and writes, keeps
// its state, and runs one update thread for its whole life.
//
// Ownership: the group owns its item state (group/group_items.h): its
// items (OGroupItem records, by server handle), the index by client handle,
// its topics (one poll list per device) and its queued requests. Items and
// topics refer to tags and devices of the tag database without owning them.
// The group reaches its server only through an OwnerLink
// (group/group_owner.h), so it may outlive the server.
//
// Threads and locks: clients call from any thread; the group's own update
// thread and its short-lived request threads deliver changes and
// completions. `lock_` serialises deliveries: it is held from the
// collection of the marked items until the last sink of that delivery has
// returned, and it is re-entrant, so a sink called on the delivering thread
// may call into the group. `itemLock_` guards the item state (items,
// records, topics and the request queue); it is taken after lock_ and
// adviseLock_ and before tagLock and the ports' locks, and never held while
// a sink is called. The
// group's polls and writes wait for their lines holding itemLock_ only,
// never tagLock, so that groups on other lines go on meanwhile. `adviseLock_` guards the
// advise holder; the callback sinks live in the connection point's own
// table. The state words (active, update rate, deadband, enable flag, pending changes,
// next transaction ID) are atomics, read by the threads without a lock.
// `nameLock_` guards the name, which the server's name searches read. Where
// these locks stand in the process lock order: common/lock_order.h.
//
// What a sink may call: sinks (IOPCDataCallback and IAdviseSink) are called
// from a snapshot of their table, each with a reference of its own, with no
// lock held but the re-entrant lock_. From inside a notification,
// on the delivering thread, a sink may call any method of the group: change
// its state or enable flag, add or remove items, read and write, submit or
// cancel asynchronous requests, Advise or Unadvise (itself included: an
// unadvised sink gets no further call of that delivery), DAdvise or
// DUnadvise, and Release, the last reference included. A sink must not wait
// for another thread that is itself calling into the group's deliveries.
// The medium of an IAdviseSink call is freed when the call returns.
//
// Lifetime: the update thread and every request thread count in the module
// lock until they end. A request thread holds a counted reference on its
// group, so the group outlives its queued and running requests. A last
// release on the group's own update thread leaves the destruction to that
// thread after its pass; it never waits for itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/connection_point.h"
#include "com/ref.h"
#include "common/ole_interfaces.h"
#include "common/opc_da.h"
#include "group/async_request.h"
#include "group/change_set.h"
#include "group/group_item.h"
#include "group/group_items.h"
#include "group/group_owner.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

// The lowest update rate, in milliseconds.
constexpr DWORD kMinimumUpdateRate = 10;

// What the update thread shares with its group; it outlives the group when
// the group is destroyed on that thread.
class ODataAdviseHolder;

struct UpdateControl {
    platform::AutoResetEvent stopEvent;
    std::atomic<bool> running{true};
    std::atomic<bool> deleteRequested{false};
};

class OGroup final : public IOPCAsyncIO2,
                     public IConnectionPointContainer,
                     public IOPCGroupStateMgt,
                     public IOPCPublicGroupStateMgt,
                     public IOPCSyncIO,
                     public IOPCAsyncIO,
                     public IOPCItemMgt,
                     public IDataObject {
public:
    // Throws std::bad_alloc when memory runs out.
    OGroup();
    OGroup(const OGroup &) = delete;
    OGroup &operator=(const OGroup &) = delete;

    // Called once by AddGroup right after construction; starts the update
    // thread. False if the thread cannot be started.
    bool Initialize(std::u16string_view name, BOOL bActive, DWORD dwRequestedUpdateRate,
                    OPCHANDLE hClientGroup, const LONG *pTimeBias, const FLOAT *pPercentDeadband,
                    DWORD dwLCID, std::shared_ptr<OwnerLink> server);

    OPCHANDLE ServerHandle() const { return serverHandle_; }
    std::u16string Name() const;
    // For the owner's rename, which holds its groups lock meanwhile.
    void StoreName(std::u16string_view name);
    DWORD UpdateRate() const { return updateRate_.load(); }
    BOOL IsActive() const { return active_.load(); }

    // Sees every wait of every update thread, in milliseconds, before it
    // begins; for tests of the timing rule. Null removes it.
    using WaitObserver = std::function<void(OGroup &, DWORD)>;
    static void SetWaitObserverForTesting(WaitObserver observer);
    // Makes the next `count` request threads fail to start, as a system
    // out of threads would; for tests.
    static void RefuseRequestThreadsForTesting(int count);

    // Item records alive (in `items` or displaced), for tests and benchmarks.
    size_t ItemRecordCount();
    // The poll list of `device` (a copy), empty if the group has no topic.
    PollList TopicTags(const ODevice *device);
    size_t TopicCount();

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    // A client gives back one of its references; the object goes with the last.
    STDMETHOD_(ULONG, Release)() override;

    // IOPCGroupStateMgt
    STDMETHOD(GetState)
    (DWORD *pUpdateRate, BOOL *pActive, LPWSTR *ppName, LONG *pTimeBias, FLOAT *pPercentDeadband,
     DWORD *pLCID, OPCHANDLE *phClientGroup, OPCHANDLE *phServerGroup) override;
    STDMETHOD(SetState)
    (DWORD *pRequestedUpdateRate, DWORD *pRevisedUpdateRate, BOOL *pActive, LONG *pTimeBias,
     FLOAT *pPercentDeadband, DWORD *pLCID, OPCHANDLE *phClientGroup) override;
    STDMETHOD(SetName)(LPCWSTR szName) override;
    STDMETHOD(CloneGroup)(LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk) override;

    // IOPCPublicGroupStateMgt
    STDMETHOD(GetState)(BOOL *pPublic) override;
    STDMETHOD(MoveToPublic)() override;

    // IOPCItemMgt
    STDMETHOD(AddItems)
    (DWORD dwCount, OPCITEMDEF *pItemArray, OPCITEMRESULT **ppAddResults,
     HRESULT **ppErrors) override;
    STDMETHOD(ValidateItems)
    (DWORD dwCount, OPCITEMDEF *pItemArray, BOOL bBlobUpdate, OPCITEMRESULT **ppValidationResults,
     HRESULT **ppErrors) override;
    STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE *phServer, HRESULT **ppErrors) override;
    STDMETHOD(SetActiveState)
    (DWORD dwCount, OPCHANDLE *phServer, BOOL bActive, HRESULT **ppErrors) override;
    STDMETHOD(SetClientHandles)
    (DWORD dwCount, OPCHANDLE *phServer, OPCHANDLE *phClient, HRESULT **ppErrors) override;
    STDMETHOD(SetDatatypes)
    (DWORD dwCount, OPCHANDLE *phServer, VARTYPE *pRequestedDatatypes, HRESULT **ppErrors) override;
    STDMETHOD(CreateEnumerator)(REFIID riid, LPUNKNOWN *ppUnk) override;

    // IOPCSyncIO
    STDMETHOD(Read)
    (OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE *phServer, OPCITEMSTATE **ppItemValues,
     HRESULT **ppErrors) override;
    STDMETHOD(Write)
    (DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues, HRESULT **ppErrors) override;

    // IOPCAsyncIO2
    STDMETHOD(Read)
    (DWORD dwCount, OPCHANDLE *phServer, DWORD dwTransactionID, DWORD *pdwCancelID,
     HRESULT **ppErrors) override;
    STDMETHOD(Write)
    (DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues, DWORD dwTransactionID,
     DWORD *pdwCancelID, HRESULT **ppErrors) override;
    STDMETHOD(Refresh2)(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD *pdwCancelID) override;
    STDMETHOD(Cancel2)(DWORD dwCancelID) override;
    STDMETHOD(SetEnable)(BOOL bEnable) override;
    STDMETHOD(GetEnable)(BOOL *pbEnable) override;

    // The group's own operations, in this slot order after IOPCAsyncIO2's.
    // Stream of the marked items ("OPCSTMFORMATDATA"); clears their marks.
    virtual HRESULT BuildDataStream(STGMEDIUM *pmedium, DWORD transactionId);
    // The same with timestamps ("OPCSTMFORMATDATATIME").
    virtual HRESULT BuildDataTimeStream(STGMEDIUM *pmedium, DWORD transactionId);
    // Delivers pending changes: S_OK when they went out, S_FALSE when there
    // was nothing to deliver or no one to deliver to, or the failure.
    virtual HRESULT SendChanges();
    // The completion of a version 1 request through the advise connection
    // that it names: S_OK, or S_FALSE when that connection does not exist.
    virtual HRESULT CompleteByAdvise(AsyncRequest &request);

    // IOPCAsyncIO
    STDMETHOD(Read)
    (DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE *phServer,
     DWORD *pTransactionID, HRESULT **ppErrors) override;
    STDMETHOD(Write)
    (DWORD dwConnection, DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues,
     DWORD *pTransactionID, HRESULT **ppErrors) override;
    STDMETHOD(Refresh)(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD *pTransactionID) override;
    STDMETHOD(Cancel)(DWORD dwTransactionID) override;

    // IConnectionPointContainer: the IOPCDataCallback point
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints **ppEnum) override;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint **ppCP) override;

    // IDataObject: streams of the marked items and advise connections
    STDMETHOD(GetData)(FORMATETC *pformatetcIn, STGMEDIUM *pmedium) override;
    STDMETHOD(GetDataHere)(FORMATETC *pformatetc, STGMEDIUM *pmedium) override;
    STDMETHOD(QueryGetData)(FORMATETC *pformatetc) override;
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC *pformatectIn, FORMATETC *pformatetcOut) override;
    STDMETHOD(SetData)(FORMATETC *pformatetc, STGMEDIUM *pmedium, BOOL fRelease) override;
    STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC **ppenumFormatEtc) override;
    STDMETHOD(DAdvise)
    (FORMATETC *pformatetc, DWORD advf, IAdviseSink *pAdvSink, DWORD *pdwConnection) override;
    STDMETHOD(DUnadvise)(DWORD dwConnection) override;
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA **ppenumAdvise) override;

private:
    friend class OItemEnum;

    ~OGroup();
    void UpdateLoop(std::shared_ptr<UpdateControl> control);
    // One pass over the topics and items: true if any item was marked.
    bool UpdateCycle();
    // Polls every topic's device once over its poll list: the lists are
    // copied inside tagLock and polled after it (group/update_thread.cpp).
    void PollTopics() REQUIRES(itemLock_) EXCLUDES(tagLock);

    // Delivery (group/delivery.cpp). Each returns the result of the last
    // callback made, S_OK when none was made.
    HRESULT NotifyCallbacks(DWORD transactionId, bool isReadComplete) REQUIRES(lock_);
    HRESULT NotifyWriteComplete(const AsyncRequest &request) REQUIRES(lock_);
    HRESULT NotifyCancelComplete(const AsyncRequest &request) REQUIRES(lock_);
    // Takes every marked item into `changes` and clears the marks.
    void CollectChanges(ChangeSet &changes) REQUIRES(itemLock_);
    HRESULT BuildStream(STGMEDIUM *pmedium, DWORD transactionId, bool withTime);
    // The client handles of a request's items, 0 for one removed meanwhile.
    std::vector<OPCHANDLE> ClientHandlesOf(const AsyncRequest &request);
    // The stream that completes `request` on an advise connection of format
    // `advised`: the write-complete stream for a write, else the data
    // stream that the connection asked for.
    HRESULT BuildCompletion(const AsyncRequest &request, const FORMATETC &advised,
                            STGMEDIUM &medium) REQUIRES(lock_);
    // The advise holder with a reference for the caller, or null.
    Ref<ODataAdviseHolder> AcquireAdviseHolder();
    bool HasCallbackSinks() { return callbackPoint_.HasSinks(); }

    // Asynchronous I/O (group/async_io.cpp).
    // Queues `request` and starts a request thread: S_OK, or E_FAIL when
    // the thread cannot start (the request stays queued).
    HRESULT Submit(std::unique_ptr<AsyncRequest> request);
    // Queues a request made by MakeRequest (E_OUTOFMEMORY if it is null):
    // `prepare` fills in its identifiers and returns the one the call
    // reports, which goes to `*id` before the request is queued.
    template <typename Prepare>
    HRESULT SubmitRequest(std::unique_ptr<AsyncRequest> request, DWORD *id, Prepare prepare);
    // The Read and Write of both versions: clears and checks the out
    // arguments, makes the request of `kind` for `count` items (`values`
    // for a write), queues it as SubmitRequest does and, once it is queued,
    // hands the caller its (all S_OK) errors.
    template <typename Prepare>
    HRESULT SubmitItemRequest(RequestKind kind, DWORD count, const OPCHANDLE *handles,
                              const VARIANT *values, DWORD *id, HRESULT **ppErrors,
                              Prepare prepare);
    // The body of a request thread: carries out queued requests, oldest
    // first, until the queue is empty.
    void RunRequests();
    void CarryOut(AsyncRequest &request) REQUIRES(itemLock_);
    void CarryOutRefresh() REQUIRES(itemLock_);
    void CarryOutRead(AsyncRequest &request) REQUIRES(itemLock_);
    void CarryOutWrite(AsyncRequest &request) REQUIRES(itemLock_);
    void Complete(AsyncRequest &request) REQUIRES(lock_);
    // The item that `handle` designates in this group, or null.
    OGroupItem *FindItem(OPCHANDLE handle) REQUIRES(itemLock_) { return items_.Find(handle); }
    // Writes `value` to the device through `item` (group/sync_io.cpp): S_OK
    // once the frame went out (the device's answer shows in the tag's
    // quality), or why nothing was sent.
    // Takes tagLock itself, and not across the exchange.
    HRESULT WriteItem(OGroupItem &item, const VARIANT &value) REQUIRES(itemLock_)
        EXCLUDES(tagLock);
    // Resolves an item definition: its tag, or null (OPC_E_UNKNOWNITEMID).
    static OModbusTag *ResolveItem(const OPCITEMDEF &def);

    // The walks of item management (group/items.cpp). A definition goes to a
    // Take member, which fills its result; a handle that names an item goes
    // to a Change member with the call's arguments.
    struct ItemChange;
    using Take = HRESULT (OGroup::*)(const OPCITEMDEF &def, OPCITEMRESULT &result);
    using Change = HRESULT (OGroup::*)(OGroupItem &item, DWORD i, const ItemChange &change);
    HRESULT ForEachDefinition(DWORD count, const OPCITEMDEF *defs, OPCITEMRESULT **ppResults,
                              HRESULT **ppErrors, Take take) REQUIRES(itemLock_);
    HRESULT ChangeItems(DWORD count, const OPCHANDLE *handles, HRESULT **ppErrors, Change one,
                        const ItemChange &change) REQUIRES(itemLock_);
    HRESULT TakeNewItem(const OPCITEMDEF &def, OPCITEMRESULT &result) REQUIRES(itemLock_);
    HRESULT TakeValidItem(const OPCITEMDEF &def, OPCITEMRESULT &result) REQUIRES(itemLock_);
    HRESULT RemoveItem(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock_);
    HRESULT ActivateItem(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock_);
    HRESULT ChangeClientHandle(OGroupItem &item, DWORD i, const ItemChange &change)
        REQUIRES(itemLock_);
    HRESULT ChangeDatatype(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock_);
    // Server handles of every listed item, in the index's order.
    std::vector<OPCHANDLE> ItemHandlesSnapshot();
    // Fills `attributes` for the item with server handle `handle` if it is
    // still listed; false if it is gone or displaced.
    bool DescribeItem(OPCHANDLE handle, OPCITEMATTRIBUTES &attributes, HRESULT &failure);

    // Constant after construction; the handle is taken last, so a failed
    // construction leaves none behind.
    const std::shared_ptr<UpdateControl> control_;
    const OPCHANDLE serverHandle_;

    // Set by Initialize, before the update thread starts.
    std::shared_ptr<OwnerLink> server_;
    std::unique_ptr<platform::Thread> updateThread_;

    // Single words read and written without a lock.
    std::atomic<LONG> refCount_{0};
    std::atomic<BOOL> enabled_{TRUE};
    std::atomic<bool> changesPending_{false};
    std::atomic<DWORD> nextTransactionId_{2};
    std::atomic<BOOL> active_{FALSE};
    std::atomic<DWORD> updateRate_{1000};
    std::atomic<OPCHANDLE> clientHandle_{0};
    std::atomic<LONG> timeBias_{0};
    std::atomic<FLOAT> percentDeadband_{0.0f};
    std::atomic<DWORD> localeId_{0};

    // Held by every delivery from the collection of its items until its
    // last sink has returned; re-entrant. Never taken under itemLock_.
    platform::CriticalSection lock_ ACQUIRED_BEFORE(adviseLock_, itemLock_);

    // The IOPCDataCallback sinks, in a table with a lock of its own.
    ConnectionPoint callbackPoint_;

    platform::CriticalSection adviseLock_ ACQUIRED_BEFORE(itemLock_);
    Ref<ODataAdviseHolder> adviseHolder_ GUARDED_BY(adviseLock_);

    mutable platform::CriticalSection nameLock_;
    std::u16string name_ GUARDED_BY(nameLock_);

    platform::CriticalSection itemLock_ ACQUIRED_BEFORE(docLock, tagLock);
    // Items, records, topics, the read plan and the request queue; every
    // use of it holds itemLock_.
    GroupItems items_ GUARDED_BY(itemLock_);
};

} // namespace quenlor
