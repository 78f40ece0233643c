#include "tools/quenlor/bridge_availability.h"

#include <unordered_map>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/bridge_messages.h"

namespace quenlor::client {

namespace {

constexpr char kDiagnostics[] = "_Diagnostics";

bool IsBad(WORD quality)
{
    return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD;
}

} // namespace

DeviceAvailability::DeviceAvailability(const BridgeSettings &settings, const BridgeItems &items)
    : settings_(settings), deviceOfItem_(items.size(), kNoDevice), itemQuality_(items.size(), -1)
{
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string &id = items.item(i).id;
        size_t dot = id.find('.');
        if (dot == std::string::npos || dot == 0) {
            continue;
        }
        std::string name = id.substr(0, dot);
        if (name == kDiagnostics) {
            continue;
        }
        auto [found, added] = byName.emplace(name, devices_.size());
        if (added) {
            Device device;
            device.name = name;
            device.topic = settings_.prefix + "/$devices/" + ItemTopicPath(name);
            devices_.push_back(std::move(device));
        }
        deviceOfItem_[i] = found->second;
    }
}

DeviceAvailability::~DeviceAvailability()
{
    group_.reset();
}

void DeviceAvailability::Start(ServerConnection &connection, DWORD rate,
                               platform::AutoResetEvent &wake)
{
    if (devices_.empty()) {
        return;
    }
    std::vector<std::string> ids;
    for (const Device &device : devices_) {
        ids.push_back(std::string(kDiagnostics) + "." + device.name + ".State");
    }
    group_ = std::make_unique<ItemGroup>(connection);
    if (!group_->Create(true, rate, ids)) {
        group_.reset();
        return;
    }
    bool any = false;
    for (size_t d = 0; d < devices_.size(); ++d) {
        const GroupItem &item = group_->items()[d];
        if (SUCCEEDED(item.added) && item.canonical == VT_BSTR) {
            devices_[d].stateHandle = item.client;
            deviceOfState_.emplace(item.client, d);
            any = true;
        }
    }
    if (!any) {
        group_.reset();
        return;
    }
    sink_ = Ref<ChangeSink>(ChangeSink::Create(wake));
    if (!group_->Subscribe(sink_.get())) {
        for (Device &device : devices_) {
            device.stateHandle = 0;
        }
        deviceOfState_.clear();
        group_.reset();
    }
}

void DeviceAvailability::Observe(size_t index, WORD quality)
{
    size_t d = deviceOfItem_[index];
    if (d == kNoDevice) {
        return;
    }
    Device &device = devices_[d];
    int before = itemQuality_[index];
    itemQuality_[index] = quality;
    if (before < 0) {
        ++device.known;
    } else if (!IsBad(static_cast<WORD>(before))) {
        --device.notBad;
    }
    if (!IsBad(quality)) {
        ++device.notBad;
    }
    if (device.stateHandle == 0) {
        Set(device, device.notBad > 0 ? State::Online : State::Offline);
    }
}

void DeviceAvailability::TakeStates()
{
    if (!sink_) {
        return;
    }
    for (const Change &change : sink_->Take()) {
        auto found = deviceOfState_.find(change.item);
        if (found == deviceOfState_.end()) {
            continue;
        }
        const VARIANT &v = change.value.Get();
        const bool readable = (change.quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD &&
                              v.vt == VT_BSTR && v.bstrVal != nullptr;
        const std::string state = readable ? ToUtf8(FromOle(v.bstrVal)) : std::string();
        // A device not polled yet is neither: nothing is said of it until
        // its first exchange tells.
        if (state == "not polled") {
            continue;
        }
        Set(devices_[found->second], state == "good" ? State::Online : State::Offline);
    }
}

void DeviceAvailability::Set(Device &device, State state)
{
    if (device.state != state) {
        device.state = state;
        device.due = true;
    }
}

void DeviceAvailability::MarkAllDue()
{
    for (Device &device : devices_) {
        device.due = device.state != State::Unknown;
    }
}

void DeviceAvailability::Publish(MqttLink &link)
{
    for (Device &device : devices_) {
        if (!device.due || !link.IsConnected()) {
            continue;
        }
        const char *payload =
            device.state == State::Online ? R"({"state":"online"})" : R"({"state":"offline"})";
        if (link.Publish(device.topic, payload, settings_.qos, true) != MqttLink::Sent::Later) {
            device.due = false;
        }
    }
}

} // namespace quenlor::client
