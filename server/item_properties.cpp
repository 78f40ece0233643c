// IOPCItemProperties of the server object: eight properties of an item,
// learnt from a temporary group (ProbeItem, server/probe_item.cpp) at every
// call; nothing is cached between calls.
//
// Property 4, the timestamp, is the device read's FILETIME converted to a
// DATE as it stands, so the date is in UTC. Memory that runs out part-way
// gives E_OUTOFMEMORY, never an unknown item.
#include <new>
#include <string_view>

#include "common/com_api.h"
#include "common/olestr.h"
#include "group/item_enum.h"
#include "com/outputs.h"
#include "com/task_memory.h"
#include "server/server.h"

namespace quenlor {

namespace {

struct PropertyInfo {
    DWORD id;
    std::u16string_view description;
    VARTYPE type; // VT_EMPTY: the item's canonical data type
};

constexpr PropertyInfo kProperties[] = {
    {OPC_PROP_CDT, u"Item Canonical DataType", VT_I2},
    {OPC_PROP_VALUE, u"Item Value", VT_EMPTY},
    {OPC_PROP_QUALITY, u"Item Quality", VT_I2},
    {OPC_PROP_TIME, u"Item Timestamp", VT_DATE},
    {OPC_PROP_RIGHTS, u"Item Access Rights", VT_I4},
    {OPC_PROP_SCANRATE, u"Server Scan Rate", VT_R4},
    {OPC_PROP_HIEU, u"High EU", VT_R8},
    {OPC_PROP_LOEU, u"Low EU", VT_R8},
};
constexpr DWORD kPlainCount = 6;
constexpr DWORD kAnalogCount = 8;

bool IsAnalog(const OPCITEMATTRIBUTES &attributes)
{
    return attributes.dwEUType == OPC_ANALOG &&
           attributes.vEUInfo.vt == (VT_ARRAY | VT_R8) && attributes.vEUInfo.parray != nullptr;
}

// The element at the lower or upper bound of the EU information array.
bool EuLimit(const OPCITEMATTRIBUTES &attributes, bool upper, double &limit)
{
    SAFEARRAY *range = attributes.vEUInfo.parray;
    LONG index = 0;
    HRESULT hr = upper ? SafeArrayGetUBound(range, 1, &index) : SafeArrayGetLBound(range, 1, &index);
    return SUCCEEDED(hr) && SUCCEEDED(SafeArrayGetElement(range, &index, &limit));
}

void FreeAttributes(OPCITEMATTRIBUTES *attributes)
{
    if (attributes != nullptr) {
        ClearItemAttributes(*attributes);
        CoTaskMemFree(attributes);
    }
}

void FreeState(OPCITEMSTATE *state)
{
    if (state != nullptr) {
        VariantClear(&state->vDataValue);
        CoTaskMemFree(state);
    }
}

// The value of property `id`; OPC_E_INVALID_PID for one this item lacks.
HRESULT PropertyValue(DWORD id, const OPCITEMATTRIBUTES &attributes, const OPCITEMSTATE &state,
                      DWORD rate, VARIANT &value)
{
    switch (id) {
    case OPC_PROP_CDT:
        value.vt = VT_I2;
        value.iVal = static_cast<SHORT>(attributes.vtCanonicalDataType);
        return S_OK;
    case OPC_PROP_VALUE:
        return VariantCopy(&value, const_cast<VARIANT *>(&state.vDataValue));
    case OPC_PROP_QUALITY:
        value.vt = VT_I2;
        value.iVal = static_cast<SHORT>(state.wQuality);
        return S_OK;
    case OPC_PROP_TIME: {
        SYSTEMTIME time;
        DATE date = 0;
        if (!FileTimeToSystemTime(&state.ftTimeStamp, &time) ||
            !SystemTimeToVariantTime(&time, &date)) {
            return E_FAIL;
        }
        value.vt = VT_DATE;
        value.date = date;
        return S_OK;
    }
    case OPC_PROP_RIGHTS:
        value.vt = VT_I4;
        value.lVal = static_cast<LONG>(attributes.dwAccessRights);
        return S_OK;
    case OPC_PROP_SCANRATE:
        value.vt = VT_R4;
        value.fltVal = static_cast<FLOAT>(rate);
        return S_OK;
    case OPC_PROP_HIEU:
    case OPC_PROP_LOEU: {
        double limit = 0;
        if (!IsAnalog(attributes) || !EuLimit(attributes, id == OPC_PROP_HIEU, limit)) {
            return OPC_E_INVALID_PID;
        }
        value.vt = VT_R8;
        value.dblVal = limit;
        return S_OK;
    }
    default:
        return OPC_E_INVALID_PID;
    }
}

} // namespace

HRESULT OServer::QueryAvailableProperties(LPWSTR szItemID, DWORD *pdwCount, DWORD **ppPropertyIDs,
                                          LPWSTR **ppDescriptions, VARTYPE **ppvtDataTypes)
{
    ClearOutputs(ppPropertyIDs, ppDescriptions, ppvtDataTypes);
    if (szItemID == nullptr || pdwCount == nullptr || ppPropertyIDs == nullptr ||
        ppDescriptions == nullptr || ppvtDataTypes == nullptr) {
        return E_INVALIDARG;
    }
    *pdwCount = 0;
    OPCITEMATTRIBUTES *attributes = nullptr;
    DWORD rate = 0;
    HRESULT probed = ProbeItem(szItemID, &attributes, nullptr, &rate);
    if (FAILED(probed) || attributes == nullptr) {
        FreeAttributes(attributes);
        return probed == E_OUTOFMEMORY ? E_OUTOFMEMORY : OPC_E_UNKNOWNITEMID;
    }
    const DWORD count = IsAnalog(*attributes) ? kAnalogCount : kPlainCount;
    const VARTYPE canonical = attributes->vtCanonicalDataType;
    FreeAttributes(attributes);

    TaskArray<DWORD> ids(count);
    TaskArray<LPWSTR> descriptions(count);
    TaskArray<VARTYPE> types(count);
    bool ok = ids.ok() && descriptions.ok() && types.ok();
    for (DWORD i = 0; ok && i < count; ++i) {
        ids[i] = kProperties[i].id;
        types[i] = kProperties[i].type == VT_EMPTY ? canonical : kProperties[i].type;
        descriptions[i] = TaskString(kProperties[i].description);
        ok = descriptions[i] != nullptr;
    }
    if (!ok) {
        for (DWORD i = 0; descriptions.ok() && i < count; ++i) {
            CoTaskMemFree(descriptions[i]);
        }
        return E_OUTOFMEMORY;
    }
    *pdwCount = count;
    *ppPropertyIDs = ids.Detach();
    *ppDescriptions = descriptions.Detach();
    *ppvtDataTypes = types.Detach();
    return S_OK;
}

HRESULT OServer::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD *pdwPropertyIDs,
                                   VARIANT **ppvData, HRESULT **ppErrors)
{
    ClearOutputs(ppvData, ppErrors);
    if (szItemID == nullptr || pdwPropertyIDs == nullptr || ppvData == nullptr ||
        ppErrors == nullptr || dwCount == 0) {
        return E_INVALIDARG;
    }
    OPCITEMATTRIBUTES *attributes = nullptr;
    OPCITEMSTATE *state = nullptr;
    DWORD rate = 0;
    HRESULT probed = ProbeItem(szItemID, &attributes, &state, &rate);
    if (FAILED(probed) || attributes == nullptr || state == nullptr) {
        FreeAttributes(attributes);
        FreeState(state);
        return probed == E_OUTOFMEMORY ? E_OUTOFMEMORY : OPC_E_UNKNOWNITEMID;
    }
    TaskArray<VARIANT> values(dwCount);
    TaskArray<HRESULT> errors(dwCount);
    if (!values.ok() || !errors.ok()) {
        FreeAttributes(attributes);
        FreeState(state);
        return E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        VariantInit(&values[i]);
        HRESULT hr = PropertyValue(pdwPropertyIDs[i], *attributes, *state, rate, values[i]);
        if (hr == E_OUTOFMEMORY) {
            for (DWORD j = 0; j < i; ++j) {
                VariantClear(&values[j]);
            }
            FreeAttributes(attributes);
            FreeState(state);
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            VariantClear(&values[i]);
        }
        errors[i] = hr;
    }
    FreeAttributes(attributes);
    FreeState(state);
    *ppvData = values.Detach();
    *ppErrors = errors.Detach();
    return S_OK;
}

HRESULT OServer::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD *pdwPropertyIDs,
                               LPWSTR **ppszNewItemIDs, HRESULT **ppErrors)
{
    ClearOutputs(ppszNewItemIDs, ppErrors);
    if (dwCount == 0 || pdwPropertyIDs == nullptr || ppszNewItemIDs == nullptr ||
        ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    TaskArray<LPWSTR> ids(dwCount);
    TaskArray<HRESULT> errors(dwCount);
    bool ok = ids.ok() && errors.ok();
    // Only the value has an item ID of its own, the item's; the ID is not
    // looked up.
    for (DWORD i = 0; ok && i < dwCount; ++i) {
        bool value = pdwPropertyIDs[i] == OPC_PROP_VALUE;
        ids[i] = TaskString(value ? OleView(szItemID) : std::u16string_view());
        errors[i] = value ? S_OK : E_FAIL;
        ok = ids[i] != nullptr;
    }
    if (!ok) {
        for (DWORD i = 0; ids.ok() && i < dwCount; ++i) {
            CoTaskMemFree(ids[i]);
        }
        return E_OUTOFMEMORY;
    }
    *ppszNewItemIDs = ids.Detach();
    *ppErrors = errors.Detach();
    return S_OK;
}

} // namespace quenlor
