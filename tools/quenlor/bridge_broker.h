// BrokerEvents: the bridge's broker side. Handle takes what the broker said
// since the last call, in order:
// - connected: said on standard error, the set topics subscribed, the
//   online status published and every item made due again (the broker may
//   have lost what it had);
// - refused: said on standard error; Handle returns false and the bridge
//   ends;
// - disconnected: said on standard error; libmosquitto reconnects;
// - a message on PREFIX/$set/ITEM/PATH: carried out if writes are allowed,
//   the request is not retained, the topic names a served item in the
//   published layout and the payload is a value of its type
//   (bridge_messages.h), and answered on PREFIX/$result/ITEM/PATH;
// - a message on a discovery topic: handed to the discovery.
// After a connection the devices' availability and the discovery configs
// are due again too. `availability` and `discovery` may be null.
// The bridge's thread only; the OPC interfaces are the caller's and
// outlive the object.
#pragma once

#include <string>

#include "common/opc_da.h"
#include "tools/quenlor/bridge_availability.h"
#include "tools/quenlor/bridge_discovery.h"
#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/bridge_settings.h"
#include "tools/quenlor/latest_values.h"
#include "tools/quenlor/mqtt_link.h"

namespace quenlor::client {

class BrokerEvents {
public:
    BrokerEvents(const BridgeSettings &settings, MqttLink &link, const BridgeItems &items,
                 IOPCSyncIO *io, IOPCServer *server, LatestValues &latest,
                 DeviceAvailability *availability, Discovery *discovery)
        : settings_(settings), link_(link), items_(items), io_(io), server_(server),
          latest_(latest), availability_(availability), discovery_(discovery)
    {
    }

    bool Handle();
    bool everConnected() const { return everConnected_; }

private:
    struct SetAnswer {
        HRESULT result = S_OK;
        std::string text;
    };

    void OnConnected();
    void PublishStatus();
    void AnswerSet(const MqttLink::Event &event);
    SetAnswer Carry(const std::string &id, const MqttLink::Event &event);

    const BridgeSettings &settings_;
    MqttLink &link_;
    const BridgeItems &items_;
    IOPCSyncIO *io_;
    IOPCServer *server_;
    LatestValues &latest_;
    DeviceAvailability *availability_;
    Discovery *discovery_;
    bool everConnected_ = false;
};

} // namespace quenlor::client
