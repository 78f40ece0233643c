// OTagGroup, ODevice and ODeviceParams: the group tree of the tag database.
//
// The document's `root` group holds the devices in its `subgroups`; every
// deeper level holds plain groups. A group owns the groups in `subgroups`
// and the tags in `tags`; `parent` and `params.port` are non-owning
// references, set when loading. The tree's shape is guarded by docLock
// (tagdb/doc.h) and never changes while OPC clients are connected; readers
// that walk it without docLock rely on that. Tag values are guarded
// separately (tagdb/tag.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread_annotations.h"
#include "tagdb/device_health.h"
#include "tagdb/device_watch.h"
#include "tagdb/object.h"
#include "tagdb/object_list.h"
#include "tagdb/port.h"
#include "tagdb/tag.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class ODevice;

class OTagGroup : public OObject {
public:
    static const ClassRecord Class;

    OTagGroup() = default;
    // Destroys `subgroups` first, then `tags`.
    ~OTagGroup() override;
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    // The device at or above this group; null for the root.
    virtual ODevice *GetDevice() const;
    // Item-ID prefix: empty for the root, else the parent's prefix, the
    // name and ".".
    virtual std::u16string GetPrefix() const;

    // The tag named by `rest` (Group.….Tag) below this group, names compared
    // ignoring case, first match in list order.
    OTag *FindTag(std::u16string_view rest) const REQUIRES(docLock);

    // Persistent, in the order of the class (`parent` is not stored).
    std::u16string name = u"Group";
    std::u16string description;
    OwnedList<OTag> tags;
    OwnedList<OTagGroup> subgroups;
    OTagGroup *parent = nullptr;
    uint16_t groupOption = 1;

protected:
    // The group's own fields, after the class records of a derived class.
    void SerializeGroup(Archive &ar);
};

class ODeviceParams : public OObject {
public:
    static const ClassRecord Class;

    ODeviceParams() = default;
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    // Run time, set after loading (ResolveDevicePorts): the port whose
    // name equals `portName` exactly.
    OPort *port = nullptr;
    // Persistent, in the order of the class.
    std::u16string portName = u"COM1";
    uint8_t address = 1;       // Modbus slave address
    uint32_t timeout = 1000;   // ms
    uint32_t paramOption1 = 0; // stored as 16 bits
    uint16_t swapWords = 0;    // non-zero: high-order register first
    uint32_t paramOption2 = 6; // stored as 16 bits
};

class ODevice : public OTagGroup {
public:
    static const ClassRecord Class;

    ODevice();
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    ODevice *GetDevice() const override;
    // The device's name and ".".
    virtual std::u16string GetDevicePrefix() const;

    // Persistent, in the order of the class.
    int32_t deviceOption = 0;
    ODeviceParams params;
    int32_t simulate = 0; // non-zero: no serial I/O, values are simulated

    // Run time, not stored: how the device's exchanges have gone.
    DeviceHealth health;
    // Run time: the Modbus master's own notes on the device.
    DeviceWatch watch;
    // Run time: the device of the diagnostics items (tagdb/diagnostics.h),
    // polled from the health records without I/O.
    bool diagnostics = false;
    // Run time: writes to the device that have ended, counted as they end
    // (modbus/write.h); a poll notes the count before its exchanges.
    uint64_t writesEnded GUARDED_BY(tagLock) = 0;
};

// The port of `ports` named `name` exactly (of equal names the last), or
// null.
OPort *FindPort(const OwnedList<OPort> &ports, std::u16string_view name);

// Sets the `params.port` of every device of `root` (its subgroups) from
// its port name, as FindPort finds it.
void ResolveDevicePorts(OTagGroup &root, const OwnedList<OPort> &ports);

// Sets the `device` of every tag below `group` (depth first) from its
// group's GetDevice.
void ResolveTagDevices(OTagGroup &group);

// Whether any tag below `group` has an option of the newer tag schema
// (byte order, bit, read-only): a file is then written in that schema, and
// a dump shows the options of every tag.
bool AnyTagUsesOptions(const OTagGroup &group);

} // namespace quenlor
