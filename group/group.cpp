#include "group/group.h"

#include <new>
#include <utility>

#include "com/handle_table.h"
#include "com/module_lock.h"
#include "com/outputs.h"
#include "com/task_memory.h"
#include "group/advise_holder.h"

namespace quenlor {

namespace {

// The priority that update threads use, on the scale of Windows' thread
// priorities (above normal).
constexpr int kUpdateThreadPriority = 1;

// Raises a rate below the minimum, so a request of 0 gives kMinimumUpdateRate; larger rates pass
// unchanged.
DWORD Revised(DWORD requested)
{
    return requested < kMinimumUpdateRate ? kMinimumUpdateRate : requested;
}

} // namespace

OGroup::OGroup()
    : control_(std::make_shared<UpdateControl>()), serverHandle_(GroupHandles().Acquire()),
      callbackPoint_(*static_cast<IOPCAsyncIO2 *>(this), IID_IOPCDataCallback)
{
    // Keeps the module loaded for the group's lifetime; the destructor gives this count back.
    ModuleLockAdd();
}

OGroup::~OGroup()
{
    control_->running.store(false);
    control_->stopEvent.Set();
    if (updateThread_ != nullptr) {
        // On the update thread itself (a last release from inside a cycle)
        // the thread is left to end on its own: it never waits for itself.
        if (updateThread_->IsCurrent()) {
            updateThread_->Detach();
        } else {
            updateThread_->Join();
        }
    }
    {
        // The holder's last reference goes outside adviseLock_.
        Ref<ODataAdviseHolder> holder;
        platform::Lock hold(adviseLock_);
        holder = std::move(adviseHolder_);
    }
    {
        platform::Lock hold(itemLock_);
        // Requests whose thread never started go undelivered.
        items_.Clear();
    }
    callbackPoint_.Clear();
    GroupHandles().Release(serverHandle_);
    // Last, so that the module cannot be unloaded while this code still runs.
    ModuleLockRelease();
}

bool OGroup::Initialize(std::u16string_view name, BOOL bActive, DWORD dwRequestedUpdateRate,
                        OPCHANDLE hClientGroup, const LONG *pTimeBias,
                        const FLOAT *pPercentDeadband, DWORD dwLCID,
                        std::shared_ptr<OwnerLink> server)
{
    // The settings are stored before the thread starts, since it may read them at once.
    server_ = std::move(server);
    StoreName(name);
    active_.store(bActive);
    clientHandle_.store(hClientGroup);
    updateRate_.store(Revised(dwRequestedUpdateRate));
    // A null bias or deadband leaves the member's initial value in place.
    if (pTimeBias != nullptr) {
        timeBias_.store(*pTimeBias);
    }
    if (pPercentDeadband != nullptr) {
        percentDeadband_.store(*pPercentDeadband);
    }
    localeId_.store(dwLCID);
    // The thread's own count, given back as its last act.
    ModuleLockAdd();
    // `this` is captured without a reference, so the thread does not keep the group alive. The
    // lambda's own share in control_ lets the stop flag and event outlive the group when the
    // destructor detaches the thread.
    updateThread_ = platform::Thread::Start(
        [this, control = control_] {
            UpdateLoop(control);
            ModuleLockRelease();
        },
        kUpdateThreadPriority);
    // No thread will give back the count taken for it, so it is returned here. The destructor
    // copes with the null updateThread_.
    if (updateThread_ == nullptr) {
        ModuleLockRelease();
        return false;
    }
    return true;
}

std::u16string OGroup::Name() const
{
    // Returns a copy made under the lock, so the caller's string is unaffected by a later rename.
    platform::Lock hold(nameLock_);
    return name_;
}

void OGroup::StoreName(std::u16string_view name)
{
    platform::Lock hold(nameLock_);
    name_.assign(name);
}

// IUnknown

HRESULT OGroup::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // COM compares objects by their IUnknown pointer, so that request must get the same base each
    // time; IOPCAsyncIO2 serves as that base.
    if (riid == IID_IUnknown || riid == IID_IOPCAsyncIO2) {
        *ppv = static_cast<IOPCAsyncIO2 *>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        *ppv = static_cast<IConnectionPointContainer *>(this);
    } else if (riid == IID_IOPCGroupStateMgt) {
        *ppv = static_cast<IOPCGroupStateMgt *>(this);
    } else if (riid == IID_IOPCPublicGroupStateMgt) {
        *ppv = static_cast<IOPCPublicGroupStateMgt *>(this);
    } else if (riid == IID_IOPCSyncIO) {
        *ppv = static_cast<IOPCSyncIO *>(this);
    } else if (riid == IID_IOPCAsyncIO) {
        *ppv = static_cast<IOPCAsyncIO *>(this);
    } else if (riid == IID_IOPCItemMgt) {
        *ppv = static_cast<IOPCItemMgt *>(this);
    } else if (riid == IID_IDataObject) {
        *ppv = static_cast<IDataObject *>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG OGroup::AddRef()
{
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG OGroup::Release()
{
    // The count is kept in a local because the object may be gone by the return.
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        if (updateThread_ != nullptr && updateThread_->IsCurrent()) {
            // The update thread finishes its pass and then destroys the group.
            control_->deleteRequested.store(true);
        } else {
            // From any other thread the destructor runs here and waits for the update thread to
            // end.
            delete this;
        }
    }
    return static_cast<ULONG>(count);
}

// IOPCGroupStateMgt

HRESULT OGroup::GetState(DWORD *pUpdateRate, BOOL *pActive, LPWSTR *ppName, LONG *pTimeBias,
                         FLOAT *pPercentDeadband, DWORD *pLCID, OPCHANDLE *phClientGroup,
                         OPCHANDLE *phServerGroup)
{
    // The name comes first because it is the only output that can fail; on E_OUTOFMEMORY the
    // others are still untouched. The string is a separate allocation for the caller.
    if (ppName != nullptr) {
        try {
            *ppName = TaskString(Name());
        } catch (const std::bad_alloc &) {
            *ppName = nullptr;
        }
        // Reported, rather than a success without the name.
        if (*ppName == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    if (pUpdateRate != nullptr) {
        *pUpdateRate = updateRate_.load();
    }
    if (pActive != nullptr) {
        *pActive = active_.load();
    }
    if (pTimeBias != nullptr) {
        *pTimeBias = timeBias_.load();
    }
    if (pPercentDeadband != nullptr) {
        *pPercentDeadband = percentDeadband_.load();
    }
    if (pLCID != nullptr) {
        *pLCID = localeId_.load();
    }
    if (phClientGroup != nullptr) {
        *phClientGroup = clientHandle_.load();
    }
    if (phServerGroup != nullptr) {
        *phServerGroup = serverHandle_;
    }
    return S_OK;
}

HRESULT OGroup::SetState(DWORD *pRequestedUpdateRate, DWORD *pRevisedUpdateRate, BOOL *pActive,
                         LONG *pTimeBias, FLOAT *pPercentDeadband, DWORD *pLCID,
                         OPCHANDLE *phClientGroup)
{
    if (pRequestedUpdateRate != nullptr) {
        updateRate_.store(Revised(*pRequestedUpdateRate));
    }
    if (pRevisedUpdateRate != nullptr) {
        *pRevisedUpdateRate = updateRate_.load();
    }
    if (pTimeBias != nullptr) {
        timeBias_.store(*pTimeBias);
    }
    if (pPercentDeadband != nullptr) {
        percentDeadband_.store(*pPercentDeadband);
    }
    if (pLCID != nullptr) {
        localeId_.store(*pLCID);
    }
    if (phClientGroup != nullptr) {
        clientHandle_.store(*phClientGroup);
    }
    if (pActive != nullptr) {
        BOOL previous = active_.exchange(*pActive);
        if (previous != *pActive && *pActive) {
            // Activation sends what is pending at once. The call succeeded
            // once the state is stored: whether anything was pending, or a
            // sink took it, is not the caller's result.
            SendChanges();
        }
    }
    return S_OK;
}

HRESULT OGroup::SetName(LPCWSTR szName)
{
    if (szName == nullptr) {
        return E_FAIL;
    }
    std::u16string_view name = OleView(szName);
    try {
        // Renaming to the current name succeeds without asking the server, which could otherwise
        // find the name taken by this very group.
        if (Name() == name) {
            return S_OK;
        }
        OwnerHold owner(server_.get());
        if (!owner) {
            // No server any more: no other group can hold the name.
            StoreName(name);
            return S_OK;
        }
        // With a server present the name is not stored here: the rename is left to the server,
        // which knows the other groups.
        return owner->RenameGroup(*this, name);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk)
{
    ClearOutputs(ppUnk);
    OwnerHold owner(server_.get());
    if (!owner) {
        return E_FAIL;
    }
    Ref<IOPCServer> server(owner->ServerInterface());
    LONG timeBias = timeBias_.load();
    FLOAT deadband = percentDeadband_.load();
    OPCHANDLE handle = 0;
    HRESULT hr =
        server->AddGroup(szName, FALSE, updateRate_.load(), clientHandle_.load(), &timeBias,
                         &deadband, localeId_.load(), &handle, nullptr, riid, ppUnk);
    return hr;
}

// IOPCPublicGroupStateMgt

HRESULT OGroup::GetState(BOOL *pPublic)
{
    if (pPublic == nullptr) {
        return E_INVALIDARG;
    }
    *pPublic = FALSE;
    // A constant answer, in step with MoveToPublic, which refuses every request.
    return S_OK;
}

HRESULT OGroup::MoveToPublic()
{
    return E_NOTIMPL;
}

} // namespace quenlor
