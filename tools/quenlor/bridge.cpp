// quenlor bridge: publishes the items to an MQTT broker and takes writes
// back.
//
// Every change the group delivers (value, quality or timestamp; every
// delivery with --every, and the unchanged items again at each heartbeat)
// goes out retained on PREFIX/ITEM/PATH (the item ID with its dots as
// slashes) with the JSON of `read --json` without the item; PREFIX/$status
// carries {"state":"online"} with the server's status while the bridge is
// connected, and the broker's last will {"state":"offline"} when it is
// not; PREFIX/$devices/DEVICE the availability of each device
// (bridge_availability.h), and with --ha-discovery Home Assistant's
// configs (bridge_discovery.h). A message on PREFIX/$set/ITEM/PATH is
// written to that item, if it is one the bridge serves and writes are
// allowed, and answered on PREFIX/$result/ITEM/PATH. Topics and payloads
// follow bridge_messages.h: names escaped one way, read back only that way,
// and values read strictly.
//
// One thread does the OPC work and the publishing, in three parts: the OPC
// intake (bridge_intake.h), the broker's events (bridge_broker.h) and the
// publishing window (bridge_window.h); libmosquitto's thread only queues
// what the broker says. While the broker is away the latest value of each
// item is kept; on every connection all of them go out.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "tools/quenlor/bridge_availability.h"
#include "tools/quenlor/bridge_broker.h"
#include "tools/quenlor/bridge_discovery.h"
#include "tools/quenlor/bridge_intake.h"
#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/checks.h"
#include "tools/quenlor/bridge_settings.h"
#include "tools/quenlor/bridge_window.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/latest_values.h"
#include "tools/quenlor/mqtt_link.h"
#include "tools/quenlor/subscription.h"
#include "tools/quenlor/terminal.h"

namespace quenlor::client {

namespace {

constexpr uint32_t kWaitSliceMs = 100;
// How long the end waits for the broker to take the offline status.
constexpr uint32_t kGoodbyeMs = 3000;
// How long the first connection may take; later ones are retried for ever.
constexpr auto kFirstConnection = std::chrono::seconds(10);

class BridgeCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("bridge", "Publish the items to an MQTT broker and "
                                                     "take writes back");
        sub->add_option("--broker", url_, "mqtt://HOST[:PORT] (or mqtts:// for TLS)")->required();
        sub->add_option("--prefix", settings_.prefix, "Topic prefix")->capture_default_str();
        sub->add_option("--client-id", clientId_,
                        "MQTT client ID (default: one of the "
                        "library's)");
        sub->add_option("--rate", rate_, "Update rate in milliseconds")
            ->capture_default_str()
            ->check(WholeNumberFrom(1, 86400000));
        sub->add_option("--deadband", deadband_, "Percent deadband for analog items")
            ->capture_default_str()
            ->check(NumberFrom(0, 100));
        sub->add_option("--qos", settings_.qos, "QoS of what the bridge publishes")
            ->capture_default_str()
            ->check(CLI::IsMember({0, 1}));
        sub->add_option("--username", username_, "User name at the broker");
        sub->add_option("--password-file", passwordFile_, "File whose first line is the password")
            ->check(CLI::ExistingFile);
        sub->add_option("--tls-ca", tlsCa_, "CA certificate file: connect with TLS")
            ->check(CLI::ExistingFile);
        sub->add_flag("--allow-writes", settings_.allowWrites, "Carry out set requests");
        sub->add_flag("--every", every_,
                      "Publish every update, not only changes of value, quality or timestamp");
        sub->add_option("--heartbeat", heartbeat_, "Publish unchanged items again every SECONDS")
            ->check(CLI::Range(1u, 86400u));
        discoveryOption_ =
            sub->add_option("--ha-discovery", discoveryPrefix_,
                            "Publish Home Assistant discovery configs under this prefix "
                            "(default: homeassistant)")
                ->expected(0, 1);
        CLI::Option *all = sub->add_flag("--all", all_, "Every item of the address space");
        sub->add_option("items", items_, "Item IDs, such as Demo.Wave")->excludes(all);
        return sub;
    }

    int Run() override
    {
        int usage = CheckUsage();
        if (usage != kExitSuccess) {
            return usage;
        }
        LinkOptions options;
        options.broker = settings_.broker;
        options.clientId = clientId_;
        options.username = username_;
        options.tlsCa = tlsCa_;
        options.qos = settings_.qos;
        options.willTopic = settings_.prefix + "/$status";
        options.willPayload = R"({"state":"offline"})";
        if (!passwordFile_.empty() && !ReadPassword(options.password)) {
            return kExitFailure;
        }
        if (options.password.size() > MqttLink::kMostCredentialBytes) {
            std::fprintf(stderr,
                         "quenlor: the password in %s is %zu bytes long; MQTT carries at most "
                         "%zu\n",
                         passwordFile_.c_str(), options.password.size(),
                         MqttLink::kMostCredentialBytes);
            return kExitFailure;
        }
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        platform::AutoResetEvent wake;
        Subscription subscription(connection);
        if (!subscription.Start(items_, all_, rate_, deadband_, wake)) {
            return kExitFailure;
        }
        Ref<IOPCSyncIO> io = subscription.SyncIO();
        if (!io) {
            return kExitFailure;
        }
        MqttLink link(wake);
        if (!link.Connect(options)) {
            return kExitFailure;
        }
        CatchStopSignals();
        BridgeItems items(subscription.items(), settings_.prefix);
        LatestValues latest(items.size(), !every_);
        DeviceAvailability availability(settings_, items);
        availability.Start(connection, rate_, wake);
        std::unique_ptr<Discovery> discovery;
        if (discoveryOption_->count() > 0) {
            discovery = std::make_unique<Discovery>(discoveryPrefix_.empty() ? "homeassistant"
                                                                             : discoveryPrefix_,
                                                    settings_, items, availability);
        }
        Parts parts{OpcIntake(subscription, items, latest, availability),
                    BrokerEvents(settings_, link, items, io.get(), connection.Server(), latest,
                                 &availability, discovery.get()),
                    PublishingWindow(settings_, link, items, latest),
                    availability,
                    discovery.get(),
                    latest};
        int status = Serve(parts, link, wake);
        if (status == kExitSuccess && link.IsConnected()) {
            SayGoodbye(link, wake);
        }
        link.Disconnect();
        return status;
    }

private:
    int CheckUsage()
    {
        if (!ParseBrokerUrl(url_, settings_.broker)) {
            std::fprintf(stderr,
                         "quenlor: --broker takes mqtt://HOST[:PORT] or "
                         "mqtts://HOST[:PORT], not \"%s\"\n",
                         url_.c_str());
            return kExitUsage;
        }
        if (settings_.prefix.empty() || settings_.prefix.find_first_of("+#") != std::string::npos ||
            settings_.prefix.back() == '/') {
            std::fprintf(stderr, "quenlor: --prefix must be a topic without + or # that does "
                                 "not end in /\n");
            return kExitUsage;
        }
        if (!discoveryPrefix_.empty() &&
            (discoveryPrefix_.find_first_of("+#") != std::string::npos ||
             discoveryPrefix_.back() == '/')) {
            std::fprintf(stderr, "quenlor: --ha-discovery takes a topic without + or # that "
                                 "does not end in /\n");
            return kExitUsage;
        }
        if (username_.size() > MqttLink::kMostCredentialBytes) {
            std::fprintf(stderr,
                         "quenlor: the user name is %zu bytes long; MQTT carries at most "
                         "%zu\n",
                         username_.size(), MqttLink::kMostCredentialBytes);
            return kExitUsage;
        }
        if (!passwordFile_.empty() && username_.empty()) {
            std::fprintf(stderr, "quenlor: --password-file needs --username\n");
            return kExitUsage;
        }
        if (items_.empty() && !all_) {
            std::fprintf(stderr, "quenlor: bridge needs item IDs or --all\n");
            return kExitUsage;
        }
        return kExitSuccess;
    }

    bool ReadPassword(std::string &password)
    {
        std::ifstream in(passwordFile_, std::ios::binary);
        if (!in || !std::getline(in, password)) {
            std::fprintf(stderr, "quenlor: cannot read the password file %s\n",
                         passwordFile_.c_str());
            return false;
        }
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
        return true;
    }

    struct Parts {
        OpcIntake intake;
        BrokerEvents events;
        PublishingWindow window;
        DeviceAvailability &availability;
        Discovery *discovery; // null without --ha-discovery
        LatestValues &latest;
    };

    int Serve(Parts &parts, MqttLink &link, platform::AutoResetEvent &wake)
    {
        auto firstDeadline = std::chrono::steady_clock::now() + kFirstConnection;
        auto heartbeat = std::chrono::seconds(heartbeat_);
        auto nextHeartbeat = std::chrono::steady_clock::now() + heartbeat;
        while (!StopRequested()) {
            wake.Wait(kWaitSliceMs);
            auto now = std::chrono::steady_clock::now();
            if (!parts.events.everConnected() && now > firstDeadline) {
                std::string why = link.LastError();
                std::fprintf(stderr,
                             "quenlor: no connection to the broker at %s:%d within %d s%s%s\n",
                             settings_.broker.host.c_str(), settings_.broker.port,
                             static_cast<int>(kFirstConnection.count()), why.empty() ? "" : ": ",
                             why.c_str());
                return kExitFailure;
            }
            parts.intake.Take();
            parts.availability.TakeStates();
            if (heartbeat_ > 0 && now >= nextHeartbeat) {
                parts.latest.MarkQuietDue();
                nextHeartbeat = now + heartbeat;
            }
            if (!parts.events.Handle()) {
                return kExitFailure;
            }
            parts.availability.Publish(link);
            if (parts.discovery != nullptr) {
                parts.discovery->Fill(link);
            }
            parts.window.Fill();
        }
        return kExitSuccess;
    }

    // Publishes offline (the will is not sent on a clean disconnection) and
    // waits, a bounded time, until the broker has taken everything.
    void SayGoodbye(MqttLink &link, platform::AutoResetEvent &wake)
    {
        link.Publish(settings_.prefix + "/$status", R"({"state":"offline"})", settings_.qos, true);
        for (uint32_t waited = 0; waited < kGoodbyeMs && link.IsConnected() && link.InFlight() > 0;
             waited += kWaitSliceMs) {
            wake.Wait(kWaitSliceMs);
        }
    }

    const GlobalOptions *global_ = nullptr;
    std::string url_;
    std::string clientId_;
    DWORD rate_ = 1000;
    float deadband_ = 0.0f;
    std::string username_;
    std::string passwordFile_;
    std::string tlsCa_;
    bool all_ = false;
    std::vector<std::string> items_;
    bool every_ = false;
    unsigned heartbeat_ = 0;
    std::string discoveryPrefix_;
    CLI::Option *discoveryOption_ = nullptr;

    BridgeSettings settings_;
};

} // namespace

std::unique_ptr<Command> MakeBridgeCommand()
{
    return std::make_unique<BridgeCommand>();
}

} // namespace quenlor::client
