#include "server/server.h"

#include <cstdio>
#include <new>
#include <string>

#include "com/module_lock.h"
#include "com/outputs.h"
#include "com/task_memory.h"
#include "common/olestr.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "server/server_list.h"
#include "tagdb/doc.h"

namespace quenlor {

namespace {

uint64_t ToWord(FILETIME time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t word)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(word);
    time.dwHighDateTime = static_cast<DWORD>(word >> 32);
    return time;
}

} // namespace

std::u16string_view VendorInfo()
{
    return platform::LoadStringResource(platform::kIdsServerDescription);
}

OServer::OServer()
    : link_(std::make_shared<OwnerLink>(static_cast<GroupOwner *>(this))),
      shutdownPoint_(*static_cast<IOPCServer *>(this), IID_IOPCShutdown),
      browsePosition_(theDoc != nullptr ? &theDoc->root : nullptr)
{
    ModuleLockAdd();
}

OServer::~OServer()
{
    RemoveFromServerList(this);
    // From here on no group reaches this server.
    link_->Clear();
    std::unordered_map<OPCHANDLE, Ref<OGroup>> registered;
    {
        platform::Lock hold(groupsLock_);
        registered.swap(groups_);
    }
    registered.clear();
    // Released without a shutdown request: the server never sends one.
    shutdownPoint_.Clear();
    ModuleLockRelease();
}

HRESULT OServer::Create(IUnknown *pUnkOuter, REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    OServer *made = nullptr;
    try {
        made = new OServer();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    try {
        AddToServerList(made);
    } catch (const std::bad_alloc &) {
        delete made;
        return E_OUTOFMEMORY;
    }
    // Held across the query, so that a failed query destroys the object.
    Ref<OServer> server = Ref<OServer>::Share(made);
    return server->QueryInterface(riid, ppv);
}

HRESULT OServer::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOPCItemProperties) {
        *ppv = static_cast<IOPCItemProperties *>(this);
    } else if (riid == IID_IOPCServer) {
        *ppv = static_cast<IOPCServer *>(this);
    } else if (riid == IID_IOPCCommon) {
        *ppv = static_cast<IOPCCommon *>(this);
    } else if (riid == IID_IOPCBrowseServerAddressSpace) {
        *ppv = static_cast<IOPCBrowseServerAddressSpace *>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        *ppv = static_cast<IConnectionPointContainer *>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG OServer::AddRef()
{
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG OServer::Release()
{
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

bool OServer::TryAddRef()
{
    LONG count = refCount_.load();
    while (count > 0) {
        if (refCount_.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

IOPCServer *OServer::ServerInterface()
{
    // The caller's reference, which it gives back with Release.
    AddRef();
    return static_cast<IOPCServer *>(this);
}

void OServer::NoteUpdate(FILETIME when)
{
    lastUpdateTime_.store(ToWord(when));
}

FILETIME OServer::LastUpdateTime() const
{
    return ToFileTime(lastUpdateTime_.load());
}

size_t OServer::GroupCount()
{
    platform::Lock hold(groupsLock_);
    return groups_.size();
}

OGroup *OServer::FindGroupByName(std::u16string_view name)
{
    for (auto &entry : groups_) {
        if (entry.second->Name() == name) {
            return entry.second.get();
        }
    }
    return nullptr;
}

HRESULT OServer::RenameGroup(OGroup &group, std::u16string_view name)
{
    try {
        platform::Lock hold(groupsLock_);
        OGroup *holder = FindGroupByName(name);
        if (holder != nullptr && holder != &group) {
            return OPC_E_DUPLICATENAME;
        }
        group.StoreName(name);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

// IOPCServer

HRESULT OServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                          OPCHANDLE hClientGroup, LONG *pTimeBias, FLOAT *pPercentDeadband,
                          DWORD dwLCID, OPCHANDLE *phServerGroup, DWORD *pRevisedUpdateRate,
                          REFIID riid, LPUNKNOWN *ppUnk)
{
    ClearOutputs(ppUnk);
    if (phServerGroup == nullptr || ppUnk == nullptr) {
        return E_INVALIDARG;
    }
    Ref<OGroup> group;
    try {
        platform::Lock hold(groupsLock_);
        std::u16string name(OleView(szName));
        if (name.empty()) {
            for (unsigned n = 1;; ++n) {
                char text[24];
                std::snprintf(text, sizeof text, "Group%u", n);
                name = ToUtf16(text);
                if (FindGroupByName(name) == nullptr) {
                    break;
                }
            }
        } else if (FindGroupByName(name) != nullptr) {
            return OPC_E_DUPLICATENAME;
        }
        group = Ref<OGroup>::Share(new OGroup());
        if (!group->Initialize(name, bActive, dwRequestedUpdateRate, hClientGroup, pTimeBias,
                               pPercentDeadband, dwLCID, link_)) {
            return E_OUTOFMEMORY;
        }
        // The registry's reference.
        groups_.emplace(group->ServerHandle(), group);
        *phServerGroup = group->ServerHandle();
        if (pRevisedUpdateRate != nullptr) {
            *pRevisedUpdateRate = group->UpdateRate();
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // A failed query leaves the group registered under the handle already
    // written; RemoveGroup or the server's end takes it away.
    return group->QueryInterface(riid, reinterpret_cast<void **>(ppUnk));
}

HRESULT OServer::GetErrorString(HRESULT, LCID, LPWSTR *ppString)
{
    ClearOutputs(ppString);
    return E_NOTIMPL;
}

HRESULT OServer::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk)
{
    if (ppUnk == nullptr) {
        return E_INVALIDARG;
    }
    *ppUnk = nullptr;
    std::u16string_view name = OleView(szName);
    if (name.empty()) {
        return E_INVALIDARG;
    }
    try {
        platform::Lock hold(groupsLock_);
        OGroup *group = FindGroupByName(name);
        if (group == nullptr) {
            return E_INVALIDARG;
        }
        return group->QueryInterface(riid, reinterpret_cast<void **>(ppUnk));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OServer::GetStatus(OPCSERVERSTATUS **ppServerStatus)
{
    if (ppServerStatus == nullptr) {
        return E_INVALIDARG;
    }
    *ppServerStatus = nullptr;
    TaskArray<OPCSERVERSTATUS> status(1);
    TaskPtr<OLECHAR> vendor(TaskString(VendorInfo()));
    if (!status.ok() || !vendor) {
        return E_OUTOFMEMORY;
    }
    status[0].ftStartTime = serverStartTime;
    status[0].ftCurrentTime = platform::Clock::Current().SystemTime();
    status[0].ftLastUpdateTime = LastUpdateTime();
    // A configuration that did not load leaves an empty address space.
    status[0].dwServerState =
        theDoc != nullptr && theDoc->openError.empty() ? OPC_STATUS_RUNNING : OPC_STATUS_NOCONFIG;
    status[0].dwGroupCount = static_cast<DWORD>(GroupCount());
    status[0].dwBandWidth = 0;
    status[0].wMajorVersion = 2;
    status[0].wMinorVersion = 1;
    status[0].wBuildNumber = 1;
    status[0].wReserved = 0;
    status[0].szVendorInfo = vendor.Detach();
    *ppServerStatus = status.Detach();
    return S_OK;
}

HRESULT OServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL /*bForce*/)
{
    Ref<OGroup> group;
    {
        platform::Lock hold(groupsLock_);
        auto found = groups_.find(hServerGroup);
        if (found == groups_.end()) {
            return E_INVALIDARG;
        }
        group = std::move(found->second);
        groups_.erase(found);
    }
    // The registry's reference goes outside the lock: the last release
    // waits for the group's thread.
    return S_OK;
}

HRESULT OServer::CreateGroupEnumerator(OPCENUMSCOPE, REFIID, LPUNKNOWN *ppUnk)
{
    ClearOutputs(ppUnk);
    return E_NOTIMPL;
}

} // namespace quenlor
