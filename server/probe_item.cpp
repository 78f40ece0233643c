// ProbeItem: what the server knows of one item, learnt the way any client
// would learn it, through a temporary private group made with the server's
// own AddGroup and removed with its RemoveGroup. While the group exists it
// is an ordinary group of the server: counted by GetStatus, found by name,
// and its name is taken, so a concurrent unnamed AddGroup gets the next
// free one.
#include "com/ref.h"
#include "com/task_memory.h"
#include "common/com_api.h"
#include "common/olestr.h"
#include "group/item_enum.h"
#include "server/server.h"

namespace quenlor {

namespace {

// Requested of the temporary group; the group grants its minimum instead.
constexpr DWORD kProbeRate = 1;
constexpr DWORD kProbeLocale = 0x800;

// A step that failed: exhausted memory stays what it is, so that the
// caller does not report it as an unknown item; anything else is E_FAIL.
HRESULT StepFailure(HRESULT hr)
{
    return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
}

void ClearItemState(OPCITEMSTATE &state)
{
    VariantClear(&state.vDataValue);
}

// The temporary group: removed from the server at every exit, after the
// interfaces on it (declared later) have been released.
class ProbeGroup {
public:
    explicit ProbeGroup(IOPCServer &server) : server_(server) {}
    ~ProbeGroup()
    {
        if (handle != 0) {
            server_.RemoveGroup(handle, FALSE);
        }
    }
    ProbeGroup(const ProbeGroup &) = delete;
    ProbeGroup &operator=(const ProbeGroup &) = delete;

    OPCHANDLE handle = 0;

private:
    IOPCServer &server_;
};

} // namespace

HRESULT OServer::ProbeItem(LPCWSTR itemId, OPCITEMATTRIBUTES **attributes, OPCITEMSTATE **state,
                           DWORD *revisedRate)
{
    if (attributes != nullptr) {
        *attributes = nullptr;
    }
    if (state != nullptr) {
        *state = nullptr;
    }
    ProbeGroup group(*static_cast<IOPCServer *>(this));
    Ref<IOPCItemMgt> items;
    HRESULT hr = AddGroup(nullptr, FALSE, kProbeRate, 0, nullptr, nullptr, kProbeLocale,
                          &group.handle, revisedRate, IID_IOPCItemMgt, items.OutUnknown());
    if (FAILED(hr)) {
        return StepFailure(hr);
    }

    OPCITEMDEF def{};
    def.szAccessPath = ToOle(const_cast<char16_t *>(u""));
    def.szItemID = const_cast<LPWSTR>(itemId);
    def.bActive = TRUE;
    def.hClient = 0;
    def.vtRequestedDataType = VT_EMPTY;
    TaskPtr<OPCITEMRESULT> added;
    TaskPtr<HRESULT> addErrors;
    hr = items->AddItems(1, &def, added.Out(), addErrors.Out());
    if (FAILED(hr)) {
        return StepFailure(hr);
    }
    TaskPtr<BYTE> blob(added[0].pBlob);
    if (FAILED(addErrors[0])) {
        return StepFailure(addErrors[0]);
    }
    OPCHANDLE item = added[0].hServer;

    if (attributes != nullptr) {
        Ref<IEnumOPCItemAttributes> walk;
        hr = items->CreateEnumerator(IID_IEnumOPCItemAttributes, walk.OutUnknown());
        if (SUCCEEDED(hr) && walk) {
            TaskPtr<OPCITEMATTRIBUTES, ClearItemAttributes> record;
            ULONG fetched = 0;
            hr = walk->Next(1, record.Out(), &fetched);
            if (hr == S_OK && fetched == 1) {
                *attributes = record.Detach();
            } else if (SUCCEEDED(hr)) {
                // Nothing or a part came back: the caller gets no record.
                hr = E_FAIL;
            }
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL; // S_FALSE: the group had no item to enumerate
        }
    }

    if (state != nullptr) {
        HRESULT stateResult = S_OK;
        Ref<IOPCSyncIO> io;
        HRESULT query = items.Query(IID_IOPCSyncIO, io);
        if (SUCCEEDED(query)) {
            TaskPtr<OPCITEMSTATE, ClearItemState> record;
            TaskPtr<HRESULT> readErrors;
            HRESULT read = io->Read(OPC_DS_DEVICE, 1, &item, record.Out(), readErrors.Out());
            if (SUCCEEDED(read)) {
                stateResult = readErrors[0];
                if (SUCCEEDED(stateResult)) {
                    *state = record.Detach();
                }
            } else {
                stateResult = read;
            }
        } else {
            stateResult = query;
        }
        // A failure to describe the item is not hidden by a good read.
        if (SUCCEEDED(hr)) {
            hr = stateResult;
        }
    }
    return hr;
}

} // namespace quenlor
