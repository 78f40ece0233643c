// IOPCItemMgt of the group: adding, validating, changing and removing items.
#include <new>

#include "com/outputs.h"
#include "com/task_memory.h"
#include "group/group.h"
#include "group/item_enum.h"
#include "group/value_conversion.h"
#include "tagdb/doc.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

void FillResult(const OModbusTag &tag, OPCHANDLE handle, OPCITEMRESULT &result)
{
    result.hServer = handle;
    result.vtCanonicalDataType = ValueType(tag);
    result.wReserved = 0;
    result.dwAccessRights = AccessRights(tag);
    result.dwBlobSize = 0;
    result.pBlob = nullptr;
}

} // namespace

// What a call that changes items asks of the item of its i-th handle.
struct OGroup::ItemChange {
    bool active = false;
    const OPCHANDLE *clientHandles = nullptr;
    const VARTYPE *datatypes = nullptr;
};

// The shared shape of AddItems and ValidateItems: each definition in turn
// goes to `take`, which fills its result and answers S_OK or
// OPC_E_UNKNOWNITEMID. Running out of memory fails that definition only.
HRESULT OGroup::ForEachDefinition(DWORD count, const OPCITEMDEF *defs, OPCITEMRESULT **ppResults,
                                  HRESULT **ppErrors, Take take)
{
    ClearOutputs(ppResults, ppErrors);
    if (defs == nullptr || ppResults == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    TaskArray<OPCITEMRESULT> results(count);
    TaskArray<HRESULT> errors(count);
    if (!results.ok() || !errors.ok()) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        try {
            errors[i] = (this->*take)(defs[i], results[i]);
        } catch (const std::bad_alloc &) {
            errors[i] = E_OUTOFMEMORY;
        }
        if (errors[i] != S_OK) {
            result = S_FALSE;
        }
    }
    *ppResults = results.Detach();
    *ppErrors = errors.Detach();
    return result;
}

// The shared shape of RemoveItems, SetActiveState, SetClientHandles and
// SetDatatypes: each handle in order changes its item, which answers for
// itself (S_FALSE when one refused); a handle that names no item ends the
// call with E_FAIL.
HRESULT OGroup::ChangeItems(DWORD count, const OPCHANDLE *handles, HRESULT **ppErrors, Change one,
                            const ItemChange &change)
{
    TaskArray<HRESULT> errors(count);
    if (!errors.ok()) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        OGroupItem *item = FindItem(handles[i]);
        if (item == nullptr) {
            return E_FAIL;
        }
        errors[i] = (this->*one)(*item, i, change);
        if (errors[i] != S_OK) {
            result = S_FALSE;
        }
    }
    *ppErrors = errors.Detach();
    return result;
}

OModbusTag *OGroup::ResolveItem(const OPCITEMDEF &def)
{
    if (theDoc == nullptr || def.szItemID == nullptr) {
        return nullptr;
    }
    OTag *tag = theDoc->FindTag(OleView(def.szItemID));
    if (tag == nullptr || tag->device == nullptr || !tag->IsKindOf(OModbusTag::Class)) {
        return nullptr;
    }
    return static_cast<OModbusTag *>(tag);
}

HRESULT OGroup::TakeNewItem(const OPCITEMDEF &def, OPCITEMRESULT &result)
{
    OModbusTag *tag = ResolveItem(def);
    if (tag == nullptr) {
        return OPC_E_UNKNOWNITEMID;
    }
    if (!IsConvertibleType(def.vtRequestedDataType)) {
        return OPC_E_BADTYPE;
    }
    FillResult(*tag, items_.Add(def, *tag), result);
    return S_OK;
}

HRESULT OGroup::TakeValidItem(const OPCITEMDEF &def, OPCITEMRESULT &result)
{
    OModbusTag *tag = ResolveItem(def);
    if (tag == nullptr) {
        return OPC_E_UNKNOWNITEMID;
    }
    if (!IsConvertibleType(def.vtRequestedDataType)) {
        return OPC_E_BADTYPE;
    }
    // No item is made, so no server handle is valid here.
    FillResult(*tag, 0, result);
    return S_OK;
}

HRESULT OGroup::RemoveItem(OGroupItem &item, DWORD, const ItemChange &)
{
    // The tag stays in its topic's poll list until the group goes.
    items_.Delete(item);
    return S_OK;
}

HRESULT OGroup::ActivateItem(OGroupItem &item, DWORD, const ItemChange &change)
{
    item.active = change.active;
    return S_OK;
}

HRESULT OGroup::ChangeClientHandle(OGroupItem &item, DWORD i, const ItemChange &change)
{
    items_.ChangeClientHandle(item, change.clientHandles[i]);
    return S_OK;
}

HRESULT OGroup::ChangeDatatype(OGroupItem &item, DWORD i, const ItemChange &change)
{
    VARTYPE type = change.datatypes[i];
    if (!IsConvertibleType(type)) {
        return OPC_E_BADTYPE; // the item keeps the type it had
    }
    item.requestedType = type == VT_EMPTY ? ValueType(*item.tag) : type;
    return S_OK;
}

HRESULT OGroup::AddItems(DWORD dwCount, OPCITEMDEF *pItemArray, OPCITEMRESULT **ppAddResults,
                         HRESULT **ppErrors)
{
    platform::Lock hold(itemLock_);
    HRESULT hr =
        ForEachDefinition(dwCount, pItemArray, ppAddResults, ppErrors, &OGroup::TakeNewItem);
    // The tags of the items made enter their poll lists in one batch per
    // topic, whatever became of the call.
    items_.FlushTopics();
    return hr;
}

HRESULT OGroup::ValidateItems(DWORD dwCount, OPCITEMDEF *pItemArray, BOOL /*bBlobUpdate*/,
                              OPCITEMRESULT **ppValidationResults, HRESULT **ppErrors)
{
    platform::Lock hold(itemLock_);
    return ForEachDefinition(dwCount, pItemArray, ppValidationResults, ppErrors,
                             &OGroup::TakeValidItem);
}

HRESULT OGroup::RemoveItems(DWORD dwCount, OPCHANDLE *phServer, HRESULT **ppErrors)
{
    ClearOutputs(ppErrors);
    if (phServer == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    platform::Lock hold(itemLock_);
    return ChangeItems(dwCount, phServer, ppErrors, &OGroup::RemoveItem, ItemChange{});
}

HRESULT OGroup::SetActiveState(DWORD dwCount, OPCHANDLE *phServer, BOOL bActive, HRESULT **ppErrors)
{
    ClearOutputs(ppErrors);
    if (phServer == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    ItemChange change;
    change.active = bActive != FALSE;
    platform::Lock hold(itemLock_);
    return ChangeItems(dwCount, phServer, ppErrors, &OGroup::ActivateItem, change);
}

HRESULT OGroup::SetClientHandles(DWORD dwCount, OPCHANDLE *phServer, OPCHANDLE *phClient,
                                 HRESULT **ppErrors)
{
    ClearOutputs(ppErrors);
    if (phServer == nullptr || phClient == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    ItemChange change;
    change.clientHandles = phClient;
    platform::Lock hold(itemLock_);
    try {
        return ChangeItems(dwCount, phServer, ppErrors, &OGroup::ChangeClientHandle, change);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OGroup::SetDatatypes(DWORD dwCount, OPCHANDLE *phServer, VARTYPE *pRequestedDatatypes,
                             HRESULT **ppErrors)
{
    ClearOutputs(ppErrors);
    if (phServer == nullptr || pRequestedDatatypes == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    ItemChange change;
    change.datatypes = pRequestedDatatypes;
    platform::Lock hold(itemLock_);
    return ChangeItems(dwCount, phServer, ppErrors, &OGroup::ChangeDatatype, change);
}

HRESULT OGroup::CreateEnumerator(REFIID riid, LPUNKNOWN *ppUnk)
{
    if (ppUnk == nullptr) {
        return E_INVALIDARG;
    }
    *ppUnk = nullptr;
    auto enumerator = Ref<OItemEnum>::Share(new (std::nothrow) OItemEnum(this));
    if (!enumerator) {
        return E_OUTOFMEMORY;
    }
    return enumerator->QueryInterface(riid, reinterpret_cast<void **>(ppUnk));
}

size_t OGroup::ItemRecordCount()
{
    platform::Lock hold(itemLock_);
    return items_.RecordCount();
}

size_t OGroup::TopicCount()
{
    platform::Lock hold(itemLock_);
    return items_.TopicCount();
}

PollList OGroup::TopicTags(const ODevice *device)
{
    platform::Lock hold(itemLock_);
    return items_.TopicTags(device);
}

} // namespace quenlor
