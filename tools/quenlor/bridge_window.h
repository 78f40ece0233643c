// PublishingWindow: the bridge's publishing. Fill publishes the items that
// are due, in the order they became due, while the broker is connected and
// fewer than MqttLink::kWindow publications wait for its acknowledgement;
// an item that cannot go out now stays first in line. An item whose topic
// the broker's library refuses is said once on standard error and passed
// over. The bridge's thread only.
#pragma once

#include <vector>

#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/bridge_settings.h"
#include "tools/quenlor/latest_values.h"
#include "tools/quenlor/mqtt_link.h"

namespace quenlor::client {

class PublishingWindow {
public:
    PublishingWindow(const BridgeSettings &settings, MqttLink &link, const BridgeItems &items,
                     LatestValues &latest)
        : settings_(settings), link_(link), items_(items), latest_(latest),
          unpublishable_(items.size())
    {
    }

    void Fill();

private:
    const BridgeSettings &settings_;
    MqttLink &link_;
    const BridgeItems &items_;
    LatestValues &latest_;
    std::vector<bool> unpublishable_;
};

} // namespace quenlor::client
