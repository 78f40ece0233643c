// OpcIntake: the bridge's OPC side. Take hands what the group delivered
// since the last call to the latest values, as the payload each item is
// published with (the JSON of `read --json` without the item); changes
// that name no served item are passed over. The quality of each delivery
// goes to the devices' availability too. Owned by the bridge's thread;
// the subscription's sink is the only part another thread touches.
#pragma once

#include "tools/quenlor/bridge_availability.h"
#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/latest_values.h"
#include "tools/quenlor/subscription.h"

namespace quenlor::client {

class OpcIntake {
public:
    OpcIntake(Subscription &subscription, const BridgeItems &items, LatestValues &latest,
              DeviceAvailability &availability)
        : subscription_(subscription), items_(items), latest_(latest), availability_(availability)
    {
    }

    void Take();

private:
    Subscription &subscription_;
    const BridgeItems &items_;
    LatestValues &latest_;
    DeviceAvailability &availability_;
};

} // namespace quenlor::client
