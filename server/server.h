// OServer: the server object that an OPC client gets when it creates the
// class "Halmbrook.Modbus"; one per client connection, all serving the one
// tag database.
//
// The server owns its registry of groups (`groups_`, one COM reference on
// each) and its shutdown sinks. Groups reach the server back only through
// an OwnerLink, which the destructor clears first, so a group that outlives
// its server never calls into it.
//
// Threads and locks: clients call from any thread. `groupsLock_` serialises
// every call that reads or changes `groups_`; the shutdown point keeps its
// sinks under a lock of its own and calls none of them. `lastUpdateTime_` is
// one atomic word, and so is the browse position (server/browse.cpp). The
// process-wide `serverList` has a lock of its own (server/server_list.h).
// Where these locks stand in the process lock order: common/lock_order.h.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/connection_point.h"
#include "com/ref.h"
#include "common/opc_common.h"
#include "common/opc_da.h"
#include "group/group.h"
#include "group/group_owner.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace quenlor {

class OServer;
class OTagGroup;

class OServer final : public IOPCItemProperties,
                      public IOPCServer,
                      public IOPCCommon,
                      public IOPCBrowseServerAddressSpace,
                      public IConnectionPointContainer,
                      private GroupOwner {
public:
    // The class object's creation: aggregation refused, a new object, then
    // its QueryInterface (which takes the first reference).
    static HRESULT Create(IUnknown *pUnkOuter, REFIID riid, void **ppv);

    // The number of registered groups (GetStatus reports it too).
    size_t GroupCount();
    FILETIME LastUpdateTime() const;

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    // A client gives back one of its references; the object goes with the last.
    STDMETHOD_(ULONG, Release)() override;

    // IOPCServer
    STDMETHOD(AddGroup)
    (LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup,
     LONG *pTimeBias, FLOAT *pPercentDeadband, DWORD dwLCID, OPCHANDLE *phServerGroup,
     DWORD *pRevisedUpdateRate, REFIID riid, LPUNKNOWN *ppUnk) override;
    STDMETHOD(GetErrorString)(HRESULT dwError, LCID dwLocale, LPWSTR *ppString) override;
    STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk) override;
    STDMETHOD(GetStatus)(OPCSERVERSTATUS **ppServerStatus) override;
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL bForce) override;
    STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN *ppUnk) override;

    // IOPCCommon
    STDMETHOD(SetLocaleID)(LCID dwLcid) override;
    STDMETHOD(GetLocaleID)(LCID *pdwLcid) override;
    STDMETHOD(QueryAvailableLocaleIDs)(DWORD *pdwCount, LCID **pdwLcid) override;
    STDMETHOD(GetErrorString)(HRESULT dwError, LPWSTR *ppString) override;
    STDMETHOD(SetClientName)(LPCWSTR szName) override;

    // IConnectionPointContainer
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints **ppEnum) override;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint **ppCP) override;

    // IOPCBrowseServerAddressSpace (server/browse.cpp)
    STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE *pNameSpaceType) override;
    STDMETHOD(ChangeBrowsePosition)
    (OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
    STDMETHOD(BrowseOPCItemIDs)
    (OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, VARTYPE vtDataTypeFilter,
     DWORD dwAccessRightsFilter, LPENUMSTRING *ppIEnumString) override;
    STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR *szItemID) override;
    STDMETHOD(BrowseAccessPaths)(LPCWSTR szItemID, LPENUMSTRING *ppIEnumString) override;

    // IOPCItemProperties (server/item_properties.cpp)
    STDMETHOD(QueryAvailableProperties)
    (LPWSTR szItemID, DWORD *pdwCount, DWORD **ppPropertyIDs, LPWSTR **ppDescriptions,
     VARTYPE **ppvtDataTypes) override;
    STDMETHOD(GetItemProperties)
    (LPWSTR szItemID, DWORD dwCount, DWORD *pdwPropertyIDs, VARIANT **ppvData,
     HRESULT **ppErrors) override;
    STDMETHOD(LookupItemIDs)
    (LPWSTR szItemID, DWORD dwCount, DWORD *pdwPropertyIDs, LPWSTR **ppszNewItemIDs,
     HRESULT **ppErrors) override;

private:
    OServer();
    ~OServer();

    // GroupOwner
    HRESULT RenameGroup(OGroup &group, std::u16string_view name) override;
    IOPCServer *ServerInterface() override;
    void NoteUpdate(FILETIME when) override;
    bool TryAddRef() override;
    // Gives back the reference that TryAddRef took for a group.
    void ReleaseOwner() override { Release(); }

    OGroup *FindGroupByName(std::u16string_view name) REQUIRES(groupsLock_);

    // Constant after construction.
    const std::shared_ptr<OwnerLink> link_;
    // IOPCShutdown sinks, held with their own lock.
    ConnectionPoint shutdownPoint_;

    std::atomic<LONG> refCount_{0};
    std::atomic<uint64_t> lastUpdateTime_{0};

    platform::CriticalSection groupsLock_;
    std::unordered_map<OPCHANDLE, Ref<OGroup>> groups_ GUARDED_BY(groupsLock_);

    // Browsing and item properties (server/browse.cpp, server/probe_item.cpp).
    // Where browsing stands; the document's root tag group at first.
    std::atomic<OTagGroup *> browsePosition_;
    // Puts `itemId` into a temporary inactive group of this server and
    // reports its attributes and its state from a device read, each when
    // asked for; the records go to the caller, who frees them.
    HRESULT ProbeItem(LPCWSTR itemId, OPCITEMATTRIBUTES **attributes, OPCITEMSTATE **state,
                      DWORD *revisedRate);
};

// The text that GetStatus reports as the vendor information.
std::u16string_view VendorInfo();

} // namespace quenlor
