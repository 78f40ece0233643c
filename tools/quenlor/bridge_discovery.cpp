/*
 * Builds one config per served item in the constructor and keeps them unchanged for the object's
 * life. Each connection refills the pending queue from them, OnMessage appends removals for
 * configs the broker still holds under this node, and Fill drains the queue from the front as the
 * link allows. The availability object must already know its devices at construction, because
 * their names and topics are copied into the configs then.
 */
#include "tools/quenlor/bridge_discovery.h"

#include <cstdio>
#include <limits>

#include "tools/quenlor/bridge_messages.h"

namespace quenlor::client {

namespace {

bool IsAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The range a Home Assistant number entity may take for `type`.
void NumberRange(VARTYPE type, nlohmann::ordered_json &config)
{
    struct Range {
        VARTYPE type;
        double low;
        double high;
    };
    constexpr Range kRanges[] = {
        {VT_I1, -128, 127},
        {VT_UI1, 0, 255},
        {VT_I2, -32768, 32767},
        {VT_UI2, 0, 65535},
        {VT_I4, -2147483648.0, 2147483647.0},
        {VT_INT, -2147483648.0, 2147483647.0},
        {VT_UI4, 0, 4294967295.0},
        {VT_UINT, 0, 4294967295.0},
        {VT_I8, -9223372036854775808.0, 9223372036854775807.0},
        {VT_UI8, 0, 18446744073709551615.0},
    };
    for (const Range &range : kRanges) {
        if (range.type == type) {
            config["min"] = range.low;
            config["max"] = range.high;
            config["step"] = 1;
            return;
        }
    }
    // Types outside the table land here: VT_R4 gets the float limits, every other type the double
    // limits, with a fractional step.
    double most =
        type == VT_R4 ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
    config["min"] = -most;
    config["max"] = most;
    config["step"] = 0.001;
}

} // namespace

std::string DiscoveryId(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (char c : text) {
        // Where char is signed, a byte above 0x7F would be negative and index outside kHex once
        // shifted. As unsigned, 0xC3 gives "-C3".
        auto byte = static_cast<unsigned char>(c);
        if (IsAlphanumeric(c)) {
            id += c;
        } else if (c == '.') {
            id += '_';
        } else {
            // The two characters used for escaping are escaped themselves: '_' becomes "-5F" and
            // '-' becomes "-2D", so neither can be mistaken for a written '.' or the start of an
            // escape.
            id += '-';
            id += kHex[byte >> 4];
            id += kHex[byte & 0x0F];
        }
    }
    return id;
}

DiscoveryConfig MakeDiscoveryConfig(const std::string &discoveryPrefix,
                                    const BridgeSettings &settings, const BridgeItems &items,
                                    size_t index, const DeviceAvailability &availability)
{
    const GroupItem &item = items.item(index);
    std::string node = DiscoveryId(settings.prefix);
    std::string object = DiscoveryId(item.id);
    // Both the bridge's setting and the item's own access rights must permit writing; otherwise
    // the item gets a read-only component and no command topic.
    bool writable = settings.allowWrites && (item.rights & OPC_WRITEABLE) != 0;
    const char *component = nullptr;
    if (item.canonical == VT_BOOL) {
        component = writable ? "switch" : "binary_sensor";
    } else if (item.canonical == VT_BSTR) {
        component = writable ? "text" : "sensor";
    } else {
        component = writable ? "number" : "sensor";
    }
    size_t device = availability.DeviceOf(index);
    std::string name = item.id;
    if (device != DeviceAvailability::kNoDevice) {
        // The extra 1 skips the dot: "Mb.W0" on device "Mb" is cut at 3 and shown as "W0". Items
        // without a device keep the full ID.
        name = item.id.substr(availability.DeviceName(device).size() + 1);
    }

    nlohmann::ordered_json config;
    config["name"] = name;
    config["unique_id"] = "quenlor_" + node + "_" + object;
    config["object_id"] = node + "_" + object;
    config["state_topic"] = items.topic(index);
    config["value_template"] = "{{ value_json.value }}";
    nlohmann::ordered_json availabilityList = nlohmann::ordered_json::array();
    availabilityList.push_back(
        {{"topic", settings.prefix + "/$status"}, {"value_template", "{{ value_json.state }}"}});
    if (device != DeviceAvailability::kNoDevice) {
        availabilityList.push_back({{"topic", availability.DeviceTopic(device)},
                                    {"value_template", "{{ value_json.state }}"}});
    }
    config["availability"] = availabilityList;
    // With "all", Home Assistant shows the entity as available only while every listed topic says
    // online, so either the bridge or the device can take it offline.
    config["availability_mode"] = "all";
    if (item.canonical == VT_BOOL) {
        // The template gives a JSON boolean as Python prints it.
        if (writable) {
            // A switch keeps states and commands apart: state_on is compared with the rendered
            // template, while payload_on is sent to $set, where it is parsed as JSON and so needs
            // the lower-case spelling. A binary_sensor has no commands and uses payload_on for the
            // state.
            config["state_on"] = "True";
            config["state_off"] = "False";
            config["payload_on"] = "true";
            config["payload_off"] = "false";
        } else {
            config["payload_on"] = "True";
            config["payload_off"] = "False";
        }
    }
    if (writable) {
        // ItemTopicPath is the inverse of what the broker side applies to the topic, so a command
        // leads back to exactly this item ID.
        config["command_topic"] = settings.prefix + "/$set/" + ItemTopicPath(item.id);
        if (item.canonical == VT_BSTR) {
            config["max"] = 255;
        } else if (item.canonical != VT_BOOL) {
            NumberRange(item.canonical, config);
            config["mode"] = "box";
        }
    }
    // Items without a device are grouped under one named after the bridge's prefix.
    std::string deviceName =
        device != DeviceAvailability::kNoDevice ? availability.DeviceName(device) : settings.prefix;
    config["device"] = {{"identifiers", {"quenlor_" + node + "_" + DiscoveryId(deviceName)}},
                        {"name", deviceName}};

    DiscoveryConfig result;
    // DiscoveryId leaves no slash in node or object, so each fills one topic level, as OnMessage
    // relies on. With discovery prefix "ha", bridge prefix "plant/boiler" and a read-only number
    // Mb.W0 this gives ha/sensor/plant-2Fboiler/Mb_W0/config.
    result.topic = discoveryPrefix + "/" + component + "/" + node + "/" + object + "/config";
    result.payload = std::move(config);
    return result;
}

Discovery::Discovery(std::string discoveryPrefix, const BridgeSettings &settings,
                     const BridgeItems &items, const DeviceAvailability &availability)
    : discoveryPrefix_(std::move(discoveryPrefix)), node_(DiscoveryId(settings.prefix)),
      qos_(settings.qos)
{
    for (size_t i = 0; i < items.size(); ++i) {
        configs_.push_back(MakeDiscoveryConfig(discoveryPrefix_, settings, items, i, availability));
        ownTopics_.insert(configs_.back().topic);
    }
}

void Discovery::OnConnected(MqttLink &link)
{
    // The first '+' leaves the component open, so a config kept from when an item was, say, a
    // sensor is found after it has become a number.
    link.Subscribe(discoveryPrefix_ + "/+/" + node_ + "/+/config", qos_);
    // Leftovers of the previous connection would be sent twice, as the full list is queued again.
    // Clearing removed_ lets a stale config that the broker still holds be removed anew.
    pending_.clear();
    removed_.clear();
    for (const DiscoveryConfig &config : configs_) {
        pending_.push_back({config.topic, config.payload.dump()});
    }
}

bool Discovery::OnMessage(const MqttLink::Event &event)
{
    const std::string &topic = event.topic;
    std::string head = discoveryPrefix_ + "/";
    std::string tail = "/config";
    // The length test keeps head and tail from sharing a slash: with prefix "ha", the topic
    // "ha/config" has 9 characters, fewer than the 3 + 7 of both.
    if (topic.size() <= head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    // COMPONENT/NODE/OBJECT between the two.
    std::string middle = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    size_t first = middle.find('/');
    // For "sensor/plant/Mb_W0" the slashes are at 6 and 12, so the node compared is the 5
    // characters from 7. Fewer or more than two slashes means the topic is not a config of this
    // layout.
    size_t second = first == std::string::npos ? first : middle.find('/', first + 1);
    if (second == std::string::npos || middle.find('/', second + 1) != std::string::npos ||
        middle.compare(first + 1, second - first - 1, node_) != 0) {
        return false;
    }
    // An empty payload is a removal, possibly our own coming back, and own topics are current. The
    // insert succeeds once per topic, so repeated deliveries queue one removal per connection.
    if (!event.payload.empty() && ownTopics_.count(topic) == 0 && removed_.insert(topic).second) {
        pending_.push_back({topic, ""});
    }
    return true;
}

void Discovery::Fill(MqttLink &link)
{
    while (!pending_.empty() && link.IsConnected() && link.InFlight() < MqttLink::kWindow) {
        const Pending &next = pending_.front();
        MqttLink::Sent sent = link.Publish(next.topic, next.payload, qos_, true);
        // The entry stays at the front and is tried again on the next call, which keeps the order.
        if (sent == MqttLink::Sent::Later) {
            return;
        }
        // An entry that can never go out is reported and then dropped, so that it does not block
        // those behind it.
        if (sent == MqttLink::Sent::Never) {
            std::fprintf(stderr, "quenlor: the broker takes no discovery topic %s\n",
                         next.topic.c_str());
        }
        pending_.pop_front();
    }
}

} // namespace quenlor::client
