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

OGroupItem *OGroup::FindItem(OPCHANDLE handle)
{
    return records_.Find(handle);
}

OTopic &OGroup::TopicFor(ODevice *device)
{
    if (OTopic *topic = topicIndex_.Find(device)) {
        return *topic;
    }
    topics_.push_back(std::make_unique<OTopic>(device));
    try {
        topicIndex_.Enter(*topics_.back());
    } catch (const std::bad_alloc &) {
        topics_.pop_back();
        throw;
    }
    return *topics_.back();
}

void OGroup::DeleteItem(OGroupItem *item)
{
    auto entry = items_.find(item->clientHandle);
    // A displaced item has no entry of its own: leave its successor's alone.
    if (entry != items_.end() && entry->second == item) {
        items_.erase(entry);
    }
    ++itemGeneration_;
    records_.Erase(item->serverHandle);
}

OPCHANDLE OGroup::AddItem(const OPCITEMDEF &def, OModbusTag &tag)
{
    const size_t topicCount = topics_.size();
    OTopic &topic = TopicFor(tag.device);
    OGroupItem *item = nullptr;
    OGroupItem *displaced = nullptr;
    bool entered = false;
    try {
        topicIndex_.Reserve(topic);
        ++itemGeneration_;
        item = &records_.Create();
        item->madeAt = itemGeneration_;
        item->active = def.bActive != FALSE;
        item->clientHandle = def.hClient;
        item->requestedType =
            def.vtRequestedDataType == VT_EMPTY ? ValueType(tag) : def.vtRequestedDataType;
        item->tag = &tag;
        item->itemId = OleView(def.szItemID);
        auto entry = items_.find(def.hClient);
        displaced = entry != items_.end() ? entry->second : nullptr;
        // An earlier item with this client handle is displaced: it keeps its
        // record and server handle.
        items_[def.hClient] = item;
        entered = true;
    } catch (const std::bad_alloc &) {
        if (entered && displaced != nullptr) {
            items_[def.hClient] = displaced;
        } else if (entered) {
            items_.erase(def.hClient);
        }
        if (item != nullptr) {
            records_.Erase(item->serverHandle);
        }
        if (topics_.size() > topicCount) {
            topicIndex_.Forget(tag.device);
            topics_.pop_back();
        }
        throw;
    }
    // Last, and in the room made above: the poll list takes the tag only of
    // an item that exists, when the call ends.
    topicIndex_.Queue(topic, &tag);
    return item->serverHandle;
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
    FillResult(*tag, AddItem(def, *tag), result);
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
    DeleteItem(&item);
    return S_OK;
}

HRESULT OGroup::ActivateItem(OGroupItem &item, DWORD, const ItemChange &change)
{
    item.active = change.active;
    return S_OK;
}

HRESULT OGroup::ChangeClientHandle(OGroupItem &item, DWORD i, const ItemChange &change)
{
    OPCHANDLE old = item.clientHandle;
    OPCHANDLE handle = change.clientHandles[i];
    auto entry = items_.find(old);
    bool listed = entry != items_.end() && entry->second == &item;
    if (listed && old != handle) {
        // Entered first, so that running out of memory loses nothing; an
        // item already under the new handle is displaced.
        items_[handle] = &item;
        items_.erase(old);
    }
    item.clientHandle = handle;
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
    topicIndex_.Flush();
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
    return records_.size();
}

size_t OGroup::TopicCount()
{
    platform::Lock hold(itemLock_);
    return topics_.size();
}

PollList OGroup::TopicTags(const ODevice *device)
{
    platform::Lock hold(itemLock_);
    if (OTopic *topic = topicIndex_.Find(device)) {
        platform::Lock tags(tagLock);
        return topic->tags;
    }
    return {};
}

} // namespace quenlor
