// Home Assistant's MQTT discovery for the bridge's items (--ha-discovery).
//
// Every served item gets a retained config on
// DISCOVERY/COMPONENT/NODE/OBJECT/config, where NODE is the bridge's prefix
// and OBJECT the item ID, both written by DiscoveryId: letters and digits
// stay, '.' becomes '_', every other byte '-' and two upper-case
// hexadecimal digits ("Mb.W0" is Mb_W0, "plant/boiler" is plant-2Fboiler),
// so that different items never share an ID. The component is
// binary_sensor for VT_BOOL items and sensor for the others; with
// --allow-writes, an item with write rights is a switch, text or number
// instead, with its command topic on $set. The config carries a unique ID
// (quenlor_NODE_OBJECT), the state topic with a value template, the
// availability on $status and on the device's topic (both, as
// {"state":...}), and the device.
//
// Discovery subscribes to the configs of its own node: one that the broker
// keeps for an item no longer served (or served as another component) is
// removed with an empty retained config. Publishing goes through the same
// window as the values. The bridge's thread only.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "tools/quenlor/bridge_availability.h"
#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/bridge_settings.h"
#include "tools/quenlor/mqtt_link.h"

namespace quenlor::client {

std::string DiscoveryId(std::string_view text);

struct DiscoveryConfig {
    std::string topic;
    nlohmann::ordered_json payload;
};

// The config of served item `index`.
DiscoveryConfig MakeDiscoveryConfig(const std::string &discoveryPrefix,
                                    const BridgeSettings &settings, const BridgeItems &items,
                                    size_t index, const DeviceAvailability &availability);

class Discovery {
public:
    Discovery(std::string discoveryPrefix, const BridgeSettings &settings, const BridgeItems &items,
              const DeviceAvailability &availability);

    // After a connection: subscribes to the node's configs and makes every
    // config due.
    void OnConnected(MqttLink &link);
    // A message on a subscribed topic; false if it is none of discovery's.
    bool OnMessage(const MqttLink::Event &event);
    // Publishes what is due while the window has room.
    void Fill(MqttLink &link);

private:
    struct Pending {
        std::string topic;
        std::string payload; // empty: a removal
    };

    std::string discoveryPrefix_;
    std::string node_;
    std::vector<DiscoveryConfig> configs_;
    std::unordered_set<std::string> ownTopics_;
    std::unordered_set<std::string> removed_;
    std::deque<Pending> pending_;
    int qos_;
};

} // namespace quenlor::client
