// OGroup: the OPC group that a client creates through its server's
// AddGroup. It gathers items, serves synchronous reads and writes, keeps
// its state, and runs one update thread for its whole life.
//
// Ownership: the group owns its items (OGroupItem records, by server
// handle), the `items` index by client handle, and its topics (one poll list
// per device). Items and topics refer to tags and devices of the tag
// database without owning them. The group reaches its server only through
// an OwnerLink (group/group_owner.h), so it may outlive the server.
//
// Threads and locks: clients call from any thread. `itemLock` guards items,
// records and topics. The state words (active, update rate, deadband, ...)
// are atomics, read by the update thread without a lock. `nameLock` guards
// the name, which the server's name searches read. Where these locks stand
// in the process lock order: common/lock_order.h.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/ole_interfaces.h"
#include "common/opc_da.h"
#include "group/group_item.h"
#include "group/group_owner.h"
#include "group/item_table.h"
#include "group/topic_index.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

// The lowest update rate, in milliseconds.
constexpr DWORD kMinimumUpdateRate = 10;

// What the update thread shares with its group; it outlives the group when
// the group is destroyed on that thread.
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

    // Delivers pending changes: S_OK when there were some, S_FALSE when
    // there was nothing to deliver.
    HRESULT SendChanges();

    // Runs on the update thread once per period of an active group, in
    // place of the cycle; for tests of the thread's life. Null removes it.
    using CycleHook = std::function<void(OGroup &)>;
    static void SetCycleHookForTesting(CycleHook hook);

    // Item records alive (in `items` or displaced), for tests and benchmarks.
    size_t ItemRecordCount();
    // The poll list of `device` (a copy), empty if the group has no topic.
    PollList TopicTags(const ODevice *device);
    size_t TopicCount();

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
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

    // IOPCAsyncIO2 (asynchronous requests come with the request threads)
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

    // IOPCAsyncIO
    STDMETHOD(Read)
    (DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE *phServer,
     DWORD *pTransactionID, HRESULT **ppErrors) override;
    STDMETHOD(Write)
    (DWORD dwConnection, DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues,
     DWORD *pTransactionID, HRESULT **ppErrors) override;
    STDMETHOD(Refresh)(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD *pTransactionID) override;
    STDMETHOD(Cancel)(DWORD dwTransactionID) override;

    // IConnectionPointContainer
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints **ppEnum) override;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint **ppCP) override;

    // IDataObject (advise connections come with delivery)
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
    void UpdateLoop();
    // The item that `handle` designates in this group, or null.
    OGroupItem *FindItem(OPCHANDLE handle) REQUIRES(itemLock);
    // Resolves an item definition: its tag, or null (OPC_E_UNKNOWNITEMID).
    static OModbusTag *ResolveItem(const OPCITEMDEF &def);
    OTopic &TopicFor(ODevice *device) REQUIRES(itemLock);
    // Makes the item that `def` asks for on `tag`: its record, its `items`
    // entry and its place in the topic's poll list. Throws std::bad_alloc
    // having changed none of them.
    OPCHANDLE AddItem(const OPCITEMDEF &def, OModbusTag &tag) REQUIRES(itemLock);
    // Drops the record of `item` and its `items` entry, if that names it.
    void DeleteItem(OGroupItem *item) REQUIRES(itemLock);

    // The walks of item management (group/items.cpp). A definition goes to a
    // Take member, which fills its result; a handle that names an item goes
    // to a Change member with the call's arguments.
    struct ItemChange;
    using Take = HRESULT (OGroup::*)(const OPCITEMDEF &def, OPCITEMRESULT &result);
    using Change = void (OGroup::*)(OGroupItem &item, DWORD i, const ItemChange &change);
    HRESULT ForEachDefinition(DWORD count, const OPCITEMDEF *defs, OPCITEMRESULT **ppResults,
                              HRESULT **ppErrors, Take take) REQUIRES(itemLock);
    HRESULT ChangeItems(DWORD count, const OPCHANDLE *handles, HRESULT **ppErrors, Change one,
                        const ItemChange &change) REQUIRES(itemLock);
    HRESULT TakeNewItem(const OPCITEMDEF &def, OPCITEMRESULT &result) REQUIRES(itemLock);
    HRESULT TakeValidItem(const OPCITEMDEF &def, OPCITEMRESULT &result) REQUIRES(itemLock);
    void RemoveItem(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock);
    void ActivateItem(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock);
    void ChangeClientHandle(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock);
    void ChangeDatatype(OGroupItem &item, DWORD i, const ItemChange &change) REQUIRES(itemLock);
    // Client handles of every item in `items`, in the map's order.
    std::vector<OPCHANDLE> ItemHandlesSnapshot();
    // Fills `attributes` for the item with server handle `handle` if it is
    // still in `items`; false if it is gone.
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
    std::atomic<BOOL> active_{FALSE};
    std::atomic<DWORD> updateRate_{1000};
    std::atomic<OPCHANDLE> clientHandle_{0};
    std::atomic<LONG> timeBias_{0};
    std::atomic<FLOAT> percentDeadband_{0.0f};
    std::atomic<DWORD> localeId_{0};

    // Guards callback sinks (with delivery); never held with itemLock.
    platform::CriticalSection lock;
    platform::CriticalSection adviseLock ACQUIRED_BEFORE(itemLock);

    mutable platform::CriticalSection nameLock;
    std::u16string name_ GUARDED_BY(nameLock);

    platform::CriticalSection itemLock ACQUIRED_BEFORE(docLock, tagLock);
    // Every item record, by server handle; displaced items stay here until
    // they are removed or the group goes.
    ItemTable records_ GUARDED_BY(itemLock);
    // The group's items by client handle.
    std::unordered_map<OPCHANDLE, OGroupItem *> items_ GUARDED_BY(itemLock);
    std::vector<std::unique_ptr<OTopic>> topics_ GUARDED_BY(itemLock);
    TopicIndex topicIndex_ GUARDED_BY(itemLock);
};

} // namespace quenlor
