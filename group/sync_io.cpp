// IOPCSyncIO of the group: reads from the cache or the device and writes
// to the devices, one item after another, waiting for each.
//
// Read holds itemLock for the whole call, device exchanges included. Write
// takes itemLock before tagLock (the process lock order), so that a
// concurrent RemoveItems cannot free an item that Write is using.
#include <new>
#include <utility>

#include "com/outputs.h"
#include "com/task_memory.h"
#include "group/group.h"
#include "group/packed_read.h"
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
    try {
        PollList one;
        one.reserve(1);
        platform::Lock hold(itemLock);
        const bool fromCache = dwSource == OPC_DS_CACHE;
        const bool packed = !fromCache && packDeviceReads.load();
        if (packed) {
            // Each device once, for the items before the first handle that
            // names none, which ends the call below.
            std::vector<OModbusTag *> tags;
            tags.reserve(dwCount);
            for (DWORD i = 0; i < dwCount; ++i) {
                OGroupItem *item = FindItem(phServer[i]);
                if (item == nullptr) {
                    break;
                }
                tags.push_back(item->tag);
            }
            PollItemsPacked(tags);
        }
        for (DWORD i = 0; i < dwCount; ++i) {
            OGroupItem *item = FindItem(phServer[i]);
            if (item == nullptr) {
                ClearStates(states, i);
                return E_FAIL;
            }
            OModbusTag &tag = *item->tag;
            if (!fromCache && !packed) {
                one.assign(1, &tag);
                PollTags(*tag.device, one);
            }
            platform::Lock values(tagLock);
            OPCITEMSTATE &state = states[i];
            state.hClient = item->clientHandle;
            state.ftTimeStamp = tag.timestamp;
            bool inService = active_.load() && item->active;
            state.wQuality = (fromCache && !inService) ? OPC_QUALITY_OUT_OF_SERVICE : tag.quality;
            state.wReserved = 0;
            HRESULT copied = VariantCopy(&state.vDataValue, &tag.value);
            if (FAILED(copied)) {
                ClearStates(states, i + 1);
                return copied;
            }
            errors[i] = S_OK;
        }
    } catch (const std::bad_alloc &) {
        ClearStates(states, dwCount);
        return E_OUTOFMEMORY;
    }
    *ppItemValues = states.Release();
    *ppErrors = errors.Release();
    return S_OK;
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
        platform::Lock items(itemLock);
        platform::Lock values(tagLock);
        for (DWORD i = 0; i < dwCount; ++i) {
            OGroupItem *item = FindItem(phServer[i]);
            if (item == nullptr) {
                return E_FAIL;
            }
            OModbusTag &tag = *item->tag;
            if (tag.registerType != kCoilOutput && tag.registerType != kRegOutput) {
                errors[i] = OPC_E_BADRIGHTS;
                result = E_FAIL;
                continue;
            }
            // The client's value is copied aside first, so that a copy that
            // fails (a bad type, no memory) leaves the cached value whole.
            VARIANT taken;
            VariantInit(&taken);
            HRESULT copied = VariantCopy(&taken, &pItemValues[i]);
            if (FAILED(copied)) {
                // Nothing is sent for this item.
                errors[i] = copied;
                result = E_FAIL;
                continue;
            }
            std::swap(tag.value, taken);
            VariantClear(&taken);
            tag.timestamp = platform::Clock::Current().SystemTime();
            try {
                if (WriteTag(*tag.device, tag)) {
                    item->changed = true;
                }
            } catch (const std::bad_alloc &) {
                // No frame could be made: nothing was sent.
                tag.quality = kQualityBad;
                errors[i] = E_OUTOFMEMORY;
                result = E_FAIL;
                continue;
            }
            // The device's answer shows in the tag's quality, not here.
            errors[i] = S_OK;
        }
    }
    *ppErrors = errors.Release();
    return result;
}

} // namespace quenlor
