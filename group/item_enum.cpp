#include "group/item_enum.h"

#include <algorithm>
#include <new>

#include "com/module_lock.h"
#include "com/outputs.h"
#include "com/task_memory.h"
#include "common/com_api.h"
#include "group/group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

void ClearItemAttributes(OPCITEMATTRIBUTES &attributes)
{
    CoTaskMemFree(attributes.szAccessPath);
    CoTaskMemFree(attributes.szItemID);
    attributes.szAccessPath = nullptr;
    attributes.szItemID = nullptr;
    VariantClear(&attributes.vEUInfo);
}

std::vector<OPCHANDLE> OGroup::ItemHandlesSnapshot()
{
    platform::Lock hold(itemLock_);
    std::vector<OPCHANDLE> handles;
    handles.reserve(items_.Listed().size());
    for (const auto &entry : items_.Listed()) {
        handles.push_back(entry.second->serverHandle);
    }
    return handles;
}

bool OGroup::DescribeItem(OPCHANDLE handle, OPCITEMATTRIBUTES &attributes, HRESULT &failure)
{
    failure = S_OK;
    platform::Lock hold(itemLock_);
    OGroupItem *item = FindItem(handle);
    if (item == nullptr) {
        return false;
    }
    if (!items_.IsListed(*item)) {
        return false; // displaced meanwhile
    }
    const OModbusTag &tag = *item->tag;
    VariantInit(&attributes.vEUInfo);
    attributes.szAccessPath = TaskString(u"");
    attributes.szItemID = TaskString(item->itemId);
    if (attributes.szAccessPath == nullptr || attributes.szItemID == nullptr) {
        ClearItemAttributes(attributes);
        failure = E_OUTOFMEMORY;
        return false;
    }
    attributes.bActive = item->active ? TRUE : FALSE;
    attributes.hClient = item->clientHandle;
    attributes.hServer = item->serverHandle;
    attributes.dwAccessRights = AccessRights(tag);
    attributes.dwBlobSize = 0;
    attributes.pBlob = nullptr;
    attributes.vtRequestedDataType = item->requestedType;
    attributes.vtCanonicalDataType = ValueType(tag);
    attributes.dwEUType = OPC_NOENUM;
    if (tag.analog != 0 && tag.analogData != nullptr) {
        SAFEARRAY *range = SafeArrayCreateVector(VT_R8, 0, 2);
        if (range == nullptr) {
            ClearItemAttributes(attributes);
            failure = E_OUTOFMEMORY;
            return false;
        }
        LONG index = 0;
        double low = tag.analogData->euLow;
        double high = tag.analogData->euHigh;
        SafeArrayPutElement(range, &index, &low);
        index = 1;
        SafeArrayPutElement(range, &index, &high);
        attributes.dwEUType = OPC_ANALOG;
        attributes.vEUInfo.vt = VT_ARRAY | VT_R8;
        attributes.vEUInfo.parray = range;
    }
    return true;
}

OItemEnum::OItemEnum(OGroup *group) : group_(Ref<OGroup>::Share(group))
{
    ModuleLockAdd();
}

OItemEnum::~OItemEnum()
{
    // Before the module's count: the group's last release runs module code.
    group_.Reset();
    ModuleLockRelease();
}

HRESULT OItemEnum::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumOPCItemAttributes) {
        *ppv = static_cast<IEnumOPCItemAttributes *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG OItemEnum::AddRef()
{
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG OItemEnum::Release()
{
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

void OItemEnum::StartPassIfNeeded()
{
    if (!started_) {
        pass_ = group_->ItemHandlesSnapshot();
        position_ = 0;
        started_ = true;
    }
}

HRESULT OItemEnum::Next(ULONG celt, OPCITEMATTRIBUTES **ppItemArray, ULONG *pceltFetched)
{
    ClearOutputs(pceltFetched);
    if (ppItemArray == nullptr) {
        return E_INVALIDARG;
    }
    *ppItemArray = nullptr;
    try {
        platform::Lock hold(mutex_);
        StartPassIfNeeded();
        size_t room = std::min<size_t>(celt, pass_.size() - position_);
        if (room == 0) {
            // Nothing left to describe, so nothing to allocate.
            return celt == 0 ? S_OK : S_FALSE;
        }
        TaskArray<OPCITEMATTRIBUTES> records(room);
        if (!records.ok()) {
            return E_OUTOFMEMORY;
        }
        // A failed call hands out nothing, so it moves the position by none:
        // the items it described come again on the next call.
        const size_t start = position_;
        ULONG filled = 0;
        while (filled < room && position_ < pass_.size()) {
            HRESULT failure = S_OK;
            if (group_->DescribeItem(pass_[position_], records[filled], failure)) {
                ++filled;
            } else if (FAILED(failure)) {
                for (ULONG i = 0; i < filled; ++i) {
                    ClearItemAttributes(records[i]);
                }
                position_ = start;
                return failure;
            }
            ++position_;
        }
        if (filled > 0) {
            *ppItemArray = records.Detach();
        }
        if (pceltFetched != nullptr) {
            *pceltFetched = filled;
        }
        return filled == celt ? S_OK : S_FALSE;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OItemEnum::Skip(ULONG celt)
{
    try {
        platform::Lock hold(mutex_);
        StartPassIfNeeded();
        ULONG skipped = 0;
        while (skipped < celt && position_ < pass_.size()) {
            ++position_;
            ++skipped;
        }
        return skipped == celt ? S_OK : S_FALSE;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OItemEnum::Reset()
{
    platform::Lock hold(mutex_);
    started_ = false;
    pass_.clear();
    position_ = 0;
    return S_OK;
}

HRESULT OItemEnum::Clone(IEnumOPCItemAttributes **ppEnumItemAttributes)
{
    if (ppEnumItemAttributes == nullptr) {
        return E_INVALIDARG;
    }
    *ppEnumItemAttributes = nullptr;
    auto copy = Ref<OItemEnum>::Share(new (std::nothrow) OItemEnum(group_.get()));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    return copy->QueryInterface(IID_IEnumOPCItemAttributes,
                                reinterpret_cast<void **>(ppEnumItemAttributes));
}

} // namespace quenlor
