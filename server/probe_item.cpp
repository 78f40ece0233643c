// ProbeItem: what the server knows of one item, learnt the way any client
// would learn it, through a temporary private group made with the server's
// own AddGroup and removed with its RemoveGroup. While the group exists it
// is an ordinary group of the server: counted by GetStatus, found by name,
// and its name is taken, so a concurrent unnamed AddGroup gets the next
// free one.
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
    OPCHANDLE group = 0;
    IOPCItemMgt *items = nullptr;
    HRESULT hr = AddGroup(nullptr, FALSE, kProbeRate, 0, nullptr, nullptr, kProbeLocale, &group,
                          revisedRate, IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN *>(&items));
    if (FAILED(hr)) {
        if (group != 0) {
            RemoveGroup(group, FALSE);
        }
        return StepFailure(hr);
    }

    OPCITEMDEF def{};
    def.szAccessPath = ToOle(const_cast<char16_t *>(u""));
    def.szItemID = const_cast<LPWSTR>(itemId);
    def.bActive = TRUE;
    def.hClient = 0;
    def.vtRequestedDataType = VT_EMPTY;
    OPCITEMRESULT *added = nullptr;
    HRESULT *addErrors = nullptr;
    hr = items->AddItems(1, &def, &added, &addErrors);
    if (FAILED(hr) || FAILED(addErrors[0])) {
        if (SUCCEEDED(hr)) {
            CoTaskMemFree(added[0].pBlob);
            hr = addErrors[0];
        }
        CoTaskMemFree(added);
        CoTaskMemFree(addErrors);
        items->Release();
        RemoveGroup(group, FALSE);
        return StepFailure(hr);
    }
    OPCHANDLE item = added[0].hServer;
    CoTaskMemFree(added[0].pBlob);
    CoTaskMemFree(added);
    CoTaskMemFree(addErrors);

    if (attributes != nullptr) {
        IEnumOPCItemAttributes *walk = nullptr;
        hr = items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                     reinterpret_cast<LPUNKNOWN *>(&walk));
        if (SUCCEEDED(hr) && walk != nullptr) {
            ULONG fetched = 0;
            hr = walk->Next(1, attributes, &fetched);
            if (hr != S_OK || fetched != 1) {
                // Nothing or a part came back: the caller gets no record.
                if (*attributes != nullptr) {
                    ClearItemAttributes(**attributes);
                    CoTaskMemFree(*attributes);
                    *attributes = nullptr;
                }
                if (SUCCEEDED(hr)) {
                    hr = E_FAIL;
                }
            }
            walk->Release();
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL; // S_FALSE: the group had no item to enumerate
        }
    }

    if (state != nullptr) {
        HRESULT stateResult = S_OK;
        IOPCSyncIO *io = nullptr;
        HRESULT query = items->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void **>(&io));
        if (SUCCEEDED(query)) {
            HRESULT *readErrors = nullptr;
            HRESULT read = io->Read(OPC_DS_DEVICE, 1, &item, state, &readErrors);
            if (SUCCEEDED(read)) {
                stateResult = readErrors[0];
                CoTaskMemFree(readErrors);
                if (FAILED(stateResult)) {
                    VariantClear(&(*state)->vDataValue);
                    CoTaskMemFree(*state);
                    *state = nullptr;
                }
            } else {
                stateResult = read;
            }
            io->Release();
        } else {
            stateResult = query;
        }
        // A failure to describe the item is not hidden by a good read.
        if (SUCCEEDED(hr)) {
            hr = stateResult;
        }
    }

    items->Release();
    RemoveGroup(group, FALSE);
    return hr;
}

} // namespace quenlor
