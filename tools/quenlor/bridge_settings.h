// BridgeSettings: what the bridge's command line decided, shared read-only
// by the parts of the bridge (intake, broker events, publishing window).
// Constant once the bridge runs.
#pragma once

#include <string>

#include "tools/quenlor/mqtt_link.h"

namespace quenlor::client {

struct BridgeSettings {
    BrokerAddress broker;
    std::string prefix = "quenlor";
    int qos = 1;
    bool allowWrites = false;
};

} // namespace quenlor::client
