// DeviceAvailability: whether each device that the bridge's items belong
// to is online, published retained on PREFIX/$devices/DEVICE as
// {"state":"online"} or {"state":"offline"}.
//
// An item's device is the first name of its ID (the root's branches are
// the devices); items under _Diagnostics and IDs of one name belong to
// none. Where the server has the item _Diagnostics.DEVICE.State (text:
// "good", "failing", "demoted", "not polled"), the device is online while
// that item is good in quality and says "good", and offline otherwise.
// Where it has not, the device follows the quality of its own items: online
// while any of them is not bad, offline once every one delivered is bad.
// A device is published when its state is first known, when it changes,
// and again after every connection to the broker.
//
// Start adds the State items, active, to a group of the bridge's own with a
// sink of its own, which sets `wake`; the group goes (unadvised first) with
// the object, which must go before the connection. The bridge's thread
// only, apart from the sink.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sync.h"
#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/bridge_settings.h"
#include "tools/quenlor/change_sink.h"
#include "tools/quenlor/item_group.h"
#include "tools/quenlor/mqtt_link.h"
#include "tools/quenlor/server_connection.h"

namespace quenlor::client {

class DeviceAvailability {
public:
    static constexpr size_t kNoDevice = static_cast<size_t>(-1);

    DeviceAvailability(const BridgeSettings &settings, const BridgeItems &items);
    ~DeviceAvailability();
    DeviceAvailability(const DeviceAvailability &) = delete;
    DeviceAvailability &operator=(const DeviceAvailability &) = delete;

    // Follows the State items the server has; the others are left to the
    // items' quality. Never fails: without State items every device follows
    // its items.
    void Start(ServerConnection &connection, DWORD rate, platform::AutoResetEvent &wake);

    // The quality of a delivery of served item `index`.
    void Observe(size_t index, WORD quality);
    // Takes the deliveries of the State items.
    void TakeStates();
    // Every known device is published again (after a connection).
    void MarkAllDue();
    // Publishes the devices whose state is due; those that cannot go out
    // now stay due.
    void Publish(MqttLink &link);

    size_t DeviceOf(size_t index) const { return deviceOfItem_[index]; }
    const std::string &DeviceName(size_t device) const { return devices_[device].name; }
    const std::string &DeviceTopic(size_t device) const { return devices_[device].topic; }
    bool FollowsState(size_t device) const { return devices_[device].stateHandle != 0; }

private:
    enum class State { Unknown, Online, Offline };
    struct Device {
        std::string name;
        std::string topic;
        OPCHANDLE stateHandle = 0; // client handle of its State item; 0: none
        size_t known = 0;          // items with a delivery
        size_t notBad = 0;         // of those, items not bad
        State state = State::Unknown;
        bool due = false;
    };

    void Set(Device &device, State state);

    const BridgeSettings &settings_;
    std::vector<Device> devices_;
    std::unordered_map<OPCHANDLE, size_t> deviceOfState_;
    std::vector<size_t> deviceOfItem_;
    std::vector<int> itemQuality_; // -1: no delivery yet
    // Released after the group has let go of it.
    Ref<ChangeSink> sink_;
    std::unique_ptr<ItemGroup> group_;
};

} // namespace quenlor::client
