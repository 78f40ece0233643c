// IOPCSyncIO of the group: reads from the cache or the device and writes
// to the devices, one item after another, waiting for each.
//
// Values cross in the types the two sides own: a read gives each item's
// requested type, as deliveries do (a value that cannot be converted is
// VT_EMPTY with quality 0x00 and OPC_E_BADTYPE, and the call answers
// S_FALSE); a write stores the tag's canonical type, so that every client
// reads the type the tag declares (a value that cannot be converted is
// OPC_E_BADTYPE and leaves the tag untouched).
//
// Read holds itemLock_ for the whole call, device exchanges included, and
// takes the values of all its items in one hold of tagLock. Write
// takes itemLock_ before tagLock (the process lock order), so that a
// concurrent RemoveItems cannot free an item that Write is using.
#include <new>
#include <utility>

#include "com/outputs.h"
#include "com/task_memory.h"
#include "group/group.h"
#include "group/packed_read.h"
#include "group/value_conversion.h"
#include "modbus/device_reads.h"
#include "modbus/write.h"
#include "platform/clock.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

void ClearStates(TaskArray<OPCITEMSTATE> &states, DWORD count)
{
    for (DWORD i = 0; i < count; ++i) {
        VariantClear(&states[i].vDataValue);
    }
}

// The state of `item` from its tag: its value in the requested type, or
// VT_EMPTY with quality 0x00 and the conversion's error.
HRESULT FillState(OPCITEMSTATE &state, const OGroupItem &item, bool outOfService) REQUIRES(tagLock)
{
    const OModbusTag &tag = *item.tag;
    state.hClient = item.clientHandle;
    state.ftTimeStamp = tag.timestamp;
    state.wQuality = outOfService ? OPC_QUALITY_OUT_OF_SERVICE : tag.quality;
    state.wReserved = 0;
    HRESULT converted = ConvertValue(state.vDataValue, tag.value, item.requestedType);
    if (FAILED(converted) && converted != E_OUTOFMEMORY) {
        state.wQuality = kQualityBad;
    }
    return converted;
}

} // namespace

HRESULT OGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE *phServer,
                     OPCITEMSTATE **ppItemValues, HRESULT **ppErrors)
{
    ClearOutputs(ppItemValues, ppErrors);
    if (phServer == nullptr || ppItemValues == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    TaskArray<OPCITEMSTATE> states(dwCount);
    TaskArray<HRESULT> errors(dwCount);
    if (!states.ok() || !errors.ok()) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    try {
        platform::Lock hold(itemLock_);
        const bool fromCache = dwSource == OPC_DS_CACHE;
        const bool packed = !fromCache && packDeviceReads.load();
        // The items of the handles, up to the first handle that names none,
        // which ends the call below.
        std::vector<OGroupItem *> found;
        if (packed) {
            // Each device once. The last Read's plan serves again for the
            // same handles while the items stay.
            items_.PlanRead(phServer, dwCount);
        } else {
            found.reserve(dwCount);
            for (DWORD i = 0; i < dwCount; ++i) {
                OGroupItem *item = FindItem(phServer[i]);
                if (item == nullptr) {
                    break;
                }
                found.push_back(item);
            }
        }
        const std::vector<OGroupItem *> &items = packed ? items_.Planned() : found;
        if (!fromCache && !packed) {
            PollList one;
            for (OGroupItem *item : items) {
                one.assign(1, item->tag);
                PollTags(*item->tag->device, one);
            }
        }
        const bool inService = active_.load();
        const DWORD known = static_cast<DWORD>(items.size());
        {
            // The values are taken in one hold, as one snapshot.
            platform::Lock values(tagLock);
            for (DWORD i = 0; i < known; ++i) {
                const OGroupItem &item = *items[i];
                const bool outOfService = fromCache && !(inService && item.active);
                HRESULT converted = FillState(states[i], item, outOfService);
                if (converted == E_OUTOFMEMORY) {
                    ClearStates(states, i + 1);
                    return E_OUTOFMEMORY;
                }
                if (FAILED(converted)) {
                    result = S_FALSE;
                }
                errors[i] = converted;
            }
        }
        if (known < dwCount) {
            ClearStates(states, known);
            return E_FAIL;
        }
    } catch (const std::bad_alloc &) {
        ClearStates(states, dwCount);
        return E_OUTOFMEMORY;
    }
    *ppItemValues = states.Detach();
    *ppErrors = errors.Detach();
    return result;
}

HRESULT OGroup::Write(DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues, HRESULT **ppErrors)
{
    ClearOutputs(ppErrors);
    if (phServer == nullptr || pItemValues == nullptr || ppErrors == nullptr) {
        return E_INVALIDARG;
    }
    TaskArray<HRESULT> errors(dwCount);
    if (!errors.ok()) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    {
        platform::Lock items(itemLock_);
        for (DWORD i = 0; i < dwCount; ++i) {
            OGroupItem *item = FindItem(phServer[i]);
            if (item == nullptr) {
                return E_FAIL;
            }
            errors[i] = WriteItem(*item, pItemValues[i]);
            if (FAILED(errors[i])) {
                result = E_FAIL;
            }
        }
    }
    *ppErrors = errors.Detach();
    return result;
}

HRESULT WriteRefusal(const OModbusTag &tag, VARTYPE type)
{
    if ((AccessRights(tag) & OPC_WRITEABLE) == 0) {
        return OPC_E_BADRIGHTS;
    }
    return IsConvertibleType(type) ? S_OK : OPC_E_BADTYPE;
}

HRESULT OGroup::WriteItem(OGroupItem &item, const VARIANT &value)
{
    OModbusTag &tag = *item.tag;
    if (HRESULT refused = WriteRefusal(tag, value.vt); refused != S_OK) {
        return refused;
    }
    // The client's value is converted aside first, so that one that cannot
    // be converted (or no memory) leaves the tag untouched and nothing is
    // sent.
    VARIANT taken;
    HRESULT converted = ConvertValue(taken, value, ValueType(tag));
    VARIANT cached;
    VariantInit(&cached);
    if (SUCCEEDED(converted) && FAILED(VariantCopy(&cached, &taken))) {
        VariantClear(&taken);
        converted = E_OUTOFMEMORY;
    }
    if (FAILED(converted)) {
        return converted;
    }
    try {
        PendingWrite write;
        {
            // The request is made from the value in the hold that stores
            // it, so that no poll replaces it first; the exchange runs
            // after the hold, while polls of other devices go on.
            platform::Lock values(tagLock);
            std::swap(tag.value, taken);
            tag.timestamp = platform::Clock::Current().SystemTime();
            try {
                write = PrepareWrite(*tag.device, tag);
            } catch (const std::bad_alloc &) {
                // No frame could be made: nothing was sent.
                tag.quality = kQualityBad;
                throw;
            }
        }
        VariantClear(&taken);
        if (SendWrite(*tag.device, tag, write)) {
            // The written value goes out with the next delivery.
            platform::Lock values(tagLock);
            std::swap(item.value, cached);
            item.quality = tag.quality;
            item.changed = true;
        }
        VariantClear(&cached);
    } catch (const std::bad_alloc &) {
        VariantClear(&taken);
        VariantClear(&cached);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace quenlor
