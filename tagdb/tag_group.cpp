#include "tagdb/tag_group.h"

#include "tagdb/archive.h"
#include "tagdb/doc.h"

namespace quenlor {

namespace {

// The fewest bytes of a Modbus tag in a file: short class tags, every text
// empty in its 8-bit form. Room made for a tag list is thus at most a tenth
// of the bytes left, however large its COUNT.
constexpr size_t kMinModbusTagBytes = 85;

} // namespace

OTagGroup::~OTagGroup()
{
    subgroups.clear();
    tags.clear();
}

void OTagGroup::Serialize(Archive &ar)
{
    SerializeGroup(ar);
}

void OTagGroup::SerializeGroup(Archive &ar)
{
    if (ar.groupDepth() > kMaxGroupDepth) {
        ar.Fail();
        return;
    }
    ar.Text(name);
    ar.Text(description);
    ar.Word(groupOption);
    // The tags learn their device as they are read, not in a walk of the
    // whole tree afterwards.
    ODevice *device = ar.readingDevice();
    SerializeList(
        ar, tags, OModbusTag::Class, [device](OTag &tag) { tag.device = device; },
        kMinModbusTagBytes);
    if (!ar.ok()) {
        return;
    }
    // The root's subgroups are the devices; deeper groups are plain groups.
    const ClassRecord &childClass = ar.groupDepth() == 0 ? ODevice::Class : OTagGroup::Class;
    ar.EnterGroupLevel();
    SerializeList(ar, subgroups, childClass, [this](OTagGroup &child) { child.parent = this; });
    ar.LeaveGroupLevel();
}

ODevice *OTagGroup::GetDevice() const
{
    return parent ? parent->GetDevice() : nullptr;
}

std::u16string OTagGroup::GetPrefix() const
{
    if (!parent) {
        return {};
    }
    std::u16string prefix = parent->GetPrefix();
    prefix += name;
    prefix += u'.';
    return prefix;
}

OTag *OTagGroup::FindTag(std::u16string_view rest) const
{
    const OTagGroup *group = this;
    for (;;) {
        size_t dot = rest.find(u'.');
        if (dot == std::u16string_view::npos) {
            return group->tags.FindFirst(rest);
        }
        // The first group of that name decides: no later namesake is tried.
        group = group->subgroups.FindFirst(rest.substr(0, dot));
        if (!group) {
            return nullptr;
        }
        rest.remove_prefix(dot + 1);
    }
}

void ODeviceParams::Serialize(Archive &ar)
{
    ar.Text(portName);
    ar.Byte(address);
    ar.Dword(timeout);
    ar.WordOf(paramOption1);
    ar.Word(swapWords);
    ar.WordOf(paramOption2);
}

ODevice::ODevice()
{
    name = u"Device";
}

void ODevice::Serialize(Archive &ar)
{
    ar.Dword(deviceOption);
    ar.Dword(simulate);
    ar.SerializeClass(ODeviceParams::Class);
    params.Serialize(ar);
    ar.SerializeClass(OTagGroup::Class);
    ODevice *outer = ar.readingDevice();
    ar.SetReadingDevice(this);
    SerializeGroup(ar);
    ar.SetReadingDevice(outer);
}

ODevice *ODevice::GetDevice() const
{
    return const_cast<ODevice *>(this);
}

std::u16string ODevice::GetDevicePrefix() const
{
    return name + u".";
}

OPort *FindPort(const OwnedList<OPort> &ports, std::u16string_view name)
{
    OPort *found = nullptr;
    for (const auto &candidate : ports) {
        if (candidate->name == name) {
            found = candidate.get();
        }
    }
    return found;
}

void ResolveDevicePorts(OTagGroup &root, const OwnedList<OPort> &ports)
{
    for (auto &child : root.subgroups) {
        if (auto *device = dynamic_cast<ODevice *>(child.get())) {
            device->params.port = FindPort(ports, device->params.portName);
        }
    }
}

void ResolveTagDevices(OTagGroup &group)
{
    ODevice *device = group.GetDevice();
    for (auto &tag : group.tags) {
        tag->device = device;
    }
    for (auto &child : group.subgroups) {
        ResolveTagDevices(*child);
    }
}

bool AnyTagUsesOptions(const OTagGroup &group)
{
    for (const auto &tag : group.tags) {
        auto *modbus = dynamic_cast<const OModbusTag *>(tag.get());
        if (modbus && modbus->UsesOptions()) {
            return true;
        }
    }
    for (const auto &child : group.subgroups) {
        if (AnyTagUsesOptions(*child)) {
            return true;
        }
    }
    return false;
}

} // namespace quenlor
