#include "tools/quenlor/bridge_window.h"

#include <cstdio>

namespace quenlor::client {

void PublishingWindow::Fill()
{
    size_t index = 0;
    while (link_.IsConnected() && link_.InFlight() < MqttLink::kWindow && latest_.Next(index)) {
        MqttLink::Sent sent =
            link_.Publish(items_.topic(index), latest_.Payload(index), settings_.qos, true);
        if (sent == MqttLink::Sent::Later) {
            latest_.GiveBack(index);
            break;
        }
        if (sent == MqttLink::Sent::Never && !unpublishable_[index]) {
            unpublishable_[index] = true;
            std::fprintf(stderr, "quenlor: %s: the broker takes no topic for this item\n",
                         items_.item(index).id.c_str());
        }
    }
}

} // namespace quenlor::client
