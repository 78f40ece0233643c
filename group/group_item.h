// OGroupItem and OTopic: the records behind a group's items.
//
// An OGroupItem is the client's view of one tag: its handles, requested
// type, and the value and quality last taken from the tag for delivery. It
// refers to its tag without owning it. An OTopic lists, for one device, the
// tags that the group's items designate (the device's poll list), sorted by
// InsertSorted. Both belong to their group and are guarded by its itemLock_;
// a topic's poll list is also guarded by tagLock.
#pragma once

#include <cstdint>
#include <string>

#include "common/com_api.h"
#include "common/opc_da.h"
#include "modbus/poll.h"
#include "platform/thread_annotations.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

struct OGroupItem {
    OGroupItem() { VariantInit(&value); }
    ~OGroupItem() { VariantClear(&value); }
    OGroupItem(const OGroupItem &) = delete;
    OGroupItem &operator=(const OGroupItem &) = delete;

    // Packed: a group may hold a hundred thousand of these.
    OPCHANDLE clientHandle = 0;
    OPCHANDLE serverHandle = 0;
    VARTYPE requestedType = VT_EMPTY;
    uint16_t quality = kQualityGood;
    bool active = false;
    bool changed = false;
    VARIANT value;
    OModbusTag *tag = nullptr;
    // The item ID as the client added it, which the attributes give back.
    std::u16string itemId;
    // The group's item generation when the item was made: an update cycle
    // whose poll began before it leaves it to the next cycle.
    uint64_t madeAt = 0;
};

struct OTopic {
    explicit OTopic(ODevice *d) : device(d) {}

    ODevice *device;
    PollList tags GUARDED_BY(tagLock);
};

// The type in which a tag holds its value: VT_R8 for an analog number, whose
// value is kept scaled to engineering units; otherwise its data type. Items
// that ask for no type get this one, and writes store it.
inline VARTYPE ValueType(const OModbusTag &tag)
{
    bool scaled = tag.analog != 0 && tag.analogData != nullptr && tag.dataType != VT_BOOL &&
                  tag.dataType != VT_BSTR;
    return scaled ? static_cast<VARTYPE>(VT_R8) : tag.dataType;
}

// OPC_READABLE, plus OPC_WRITEABLE for "Coil Output" and "Reg Output" tags
// that are not read-only and not one bit of a register.
inline DWORD AccessRights(const OModbusTag &tag)
{
    return tag.IsWritable() ? (OPC_READABLE | OPC_WRITEABLE) : OPC_READABLE;
}

// Why a write of a value of `type` to `tag` is refused before anything is
// converted or sent: OPC_E_BADRIGHTS for a tag that is not writeable,
// OPC_E_BADTYPE for a type that no conversion takes; S_OK when it is not.
HRESULT WriteRefusal(const OModbusTag &tag, VARTYPE type);

} // namespace quenlor
