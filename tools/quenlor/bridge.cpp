// quenlor bridge: publishes the items to an MQTT broker and takes writes
// back.
//
// Every change the group delivers goes out retained on PREFIX/ITEM/PATH
// (the item ID with its dots as slashes) with the JSON of `read --json`
// without the item; PREFIX/$status carries {"state":"online"} with the
// server's status while the bridge is connected, and the broker's last
// will {"state":"offline"} when it is not. A message on PREFIX/$set/ITEM/PATH
// is written to that item, if it is one the bridge serves and writes are
// allowed, and answered on PREFIX/$result/ITEM/PATH.
//
// One thread does the OPC work and the publishing; libmosquitto's thread
// only queues what the broker says. While the broker is away the latest
// value of each item is kept; on every connection all of them go out.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/quenlor/command.h"
#include "tools/quenlor/latest_values.h"
#include "tools/quenlor/mqtt_link.h"
#include "tools/quenlor/server_status.h"
#include "tools/quenlor/subscription.h"
#include "tools/quenlor/terminal.h"
#include "tools/quenlor/value_input.h"

namespace quenlor::client {

namespace {

constexpr uint32_t kWaitSliceMs = 100;
// How long the end waits for the broker to take the offline status.
constexpr uint32_t kGoodbyeMs = 3000;
// How long the first connection may take; later ones are retried for ever.
constexpr auto kFirstConnection = std::chrono::seconds(10);

std::string ItemTopicPath(const std::string &id)
{
    std::string path = id;
    for (char &c : path) {
        if (c == '.') {
            c = '/';
        }
    }
    return path;
}

std::string ItemIdOfPath(const std::string &path)
{
    std::string id = path;
    for (char &c : id) {
        if (c == '/') {
            c = '.';
        }
    }
    return id;
}

struct SetAnswer {
    HRESULT result = S_OK;
    std::string text;
};

class BridgeCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("bridge", "Publish the items to an MQTT broker and "
                                                     "take writes back");
        sub->add_option("--broker", url_, "mqtt://HOST[:PORT] (or mqtts:// for TLS)")->required();
        sub->add_option("--prefix", prefix_, "Topic prefix")->capture_default_str();
        sub->add_option("--client-id", clientId_,
                        "MQTT client ID (default: one of the "
                        "library's)");
        sub->add_option("--rate", rate_, "Update rate in milliseconds")
            ->capture_default_str()
            ->check(CLI::Range(1u, 86400000u));
        sub->add_option("--deadband", deadband_, "Percent deadband for analog items")
            ->capture_default_str()
            ->check(CLI::Range(0.0f, 100.0f));
        sub->add_option("--qos", qos_, "QoS of what the bridge publishes")
            ->capture_default_str()
            ->check(CLI::IsMember({0, 1}));
        sub->add_option("--username", username_, "User name at the broker");
        sub->add_option("--password-file", passwordFile_, "File whose first line is the password")
            ->check(CLI::ExistingFile);
        sub->add_option("--tls-ca", tlsCa_, "CA certificate file: connect with TLS")
            ->check(CLI::ExistingFile);
        sub->add_flag("--allow-writes", allowWrites_, "Carry out set requests");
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
        options.broker = broker_;
        options.clientId = clientId_;
        options.username = username_;
        options.tlsCa = tlsCa_;
        options.qos = qos_;
        options.willTopic = prefix_ + "/$status";
        options.willPayload = R"({"state":"offline"})";
        if (!passwordFile_.empty() && !ReadPassword(options.password)) {
            return kExitFailure;
        }
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        server_ = connection.Server();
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
        LatestValues latest(subscription.items().size());
        int status = Serve(subscription, io.get(), link, latest, wake);
        if (status == kExitSuccess && link.IsConnected()) {
            SayGoodbye(link, wake);
        }
        link.Disconnect();
        return status;
    }

private:
    int CheckUsage()
    {
        if (!ParseBrokerUrl(url_, broker_)) {
            std::fprintf(stderr,
                         "quenlor: --broker takes mqtt://HOST[:PORT] or "
                         "mqtts://HOST[:PORT], not \"%s\"\n",
                         url_.c_str());
            return kExitUsage;
        }
        if (prefix_.empty() || prefix_.find_first_of("+#") != std::string::npos ||
            prefix_.back() == '/') {
            std::fprintf(stderr, "quenlor: --prefix must be a topic without + or # that does "
                                 "not end in /\n");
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

    int Serve(Subscription &subscription, IOPCSyncIO *io, MqttLink &link, LatestValues &latest,
              platform::AutoResetEvent &wake)
    {
        std::vector<bool> unpublishable(subscription.items().size());
        bool everConnected = false;
        auto firstDeadline = std::chrono::steady_clock::now() + kFirstConnection;
        while (!StopRequested()) {
            wake.Wait(kWaitSliceMs);
            if (!everConnected && std::chrono::steady_clock::now() > firstDeadline) {
                std::string why = link.LastError();
                std::fprintf(
                    stderr, "quenlor: no connection to the broker at %s:%d within %d s%s%s\n",
                    broker_.host.c_str(), broker_.port, static_cast<int>(kFirstConnection.count()),
                    why.empty() ? "" : ": ", why.c_str());
                return kExitFailure;
            }
            for (const Change &change : subscription.Take()) {
                if (subscription.Find(change.item) != nullptr) {
                    latest.Put(change.item - 1,
                               ReadingJson(change.value.Get(), change.quality, change.time)
                                   .dump(-1, ' ', false,
                                         nlohmann::ordered_json::error_handler_t::replace));
                }
            }
            for (MqttLink::Event &event : link.TakeEvents()) {
                switch (event.kind) {
                case MqttLink::Event::Connected:
                    everConnected = true;
                    std::fprintf(stderr, "quenlor: connected to the broker at %s:%d\n",
                                 broker_.host.c_str(), broker_.port);
                    link.Subscribe(prefix_ + "/$set/#", qos_);
                    PublishStatus(link);
                    latest.MarkAllDue();
                    break;
                case MqttLink::Event::Refused:
                    std::fprintf(stderr, "quenlor: the broker refused the connection: %s\n",
                                 MqttLink::RefusalText(event.code).c_str());
                    return kExitFailure;
                case MqttLink::Event::Disconnected:
                    std::fprintf(stderr, "quenlor: lost the broker; reconnecting\n");
                    break;
                case MqttLink::Event::Message:
                    AnswerSet(subscription, io, link, event);
                    break;
                }
            }
            size_t item = 0;
            while (link.IsConnected() && link.InFlight() < MqttLink::kWindow && latest.Next(item)) {
                const std::string &id = subscription.items()[item].id;
                MqttLink::Sent sent = link.Publish(prefix_ + "/" + ItemTopicPath(id),
                                                   latest.Payload(item), qos_, true);
                if (sent == MqttLink::Sent::Later) {
                    latest.GiveBack(item);
                    break;
                }
                if (sent == MqttLink::Sent::Never && !unpublishable[item]) {
                    unpublishable[item] = true;
                    std::fprintf(stderr, "quenlor: %s: the broker takes no topic for this item\n",
                                 id.c_str());
                }
            }
        }
        return kExitSuccess;
    }

    void PublishStatus(MqttLink &link)
    {
        nlohmann::ordered_json status = {{"state", "online"}};
        nlohmann::ordered_json server;
        if (ServerStatusJson(server_, server)) {
            status["server"] = server;
        }
        link.Publish(prefix_ + "/$status", status.dump(), qos_, true);
    }

    // Publishes offline (the will is not sent on a clean disconnection) and
    // waits, a bounded time, until the broker has taken everything.
    void SayGoodbye(MqttLink &link, platform::AutoResetEvent &wake)
    {
        link.Publish(prefix_ + "/$status", R"({"state":"offline"})", qos_, true);
        for (uint32_t waited = 0; waited < kGoodbyeMs && link.IsConnected() && link.InFlight() > 0;
             waited += kWaitSliceMs) {
            wake.Wait(kWaitSliceMs);
        }
    }

    void AnswerSet(Subscription &subscription, IOPCSyncIO *io, MqttLink &link,
                   const MqttLink::Event &event)
    {
        std::string setPrefix = prefix_ + "/$set/";
        if (event.topic.rfind(setPrefix, 0) != 0) {
            return;
        }
        std::string path = event.topic.substr(setPrefix.size());
        SetAnswer answer = Carry(subscription, io, ItemIdOfPath(path), event);
        nlohmann::ordered_json reply = {
            {"result", ResultHex(answer.result)},
            {"result_text", answer.text.empty() ? ErrorText(answer.result) : answer.text}};
        link.Publish(prefix_ + "/$result/" + path, reply.dump(), qos_, false);
    }

    SetAnswer Carry(Subscription &subscription, IOPCSyncIO *io, const std::string &id,
                    const MqttLink::Event &event)
    {
        if (!allowWrites_) {
            return {E_ACCESSDENIED, "writes are not allowed: the bridge runs without "
                                    "--allow-writes"};
        }
        if (event.retained) {
            return {E_INVALIDARG, "a retained set request is not carried out"};
        }
        const GroupItem *item = nullptr;
        for (const GroupItem &candidate : subscription.items()) {
            if (candidate.id == id && SUCCEEDED(candidate.added)) {
                item = &candidate;
                break;
            }
        }
        if (item == nullptr) {
            return {OPC_E_UNKNOWNITEMID, "the bridge serves no item " + id};
        }
        VARIANT value;
        SetAnswer parsed = Parse(event.payload, item->canonical, value);
        if (FAILED(parsed.result)) {
            VariantClear(&value);
            return parsed;
        }
        OPCHANDLE handle = item->server;
        HRESULT *errors = nullptr;
        HRESULT hr = io->Write(1, &handle, &value, &errors);
        VariantClear(&value);
        // A refused item makes the call's result E_FAIL; its own result says
        // why.
        if (errors != nullptr) {
            hr = errors[0];
        }
        CoTaskMemFree(errors);
        return {hr, ""};
    }

    // The payload as a value of the item's type: a JSON number, boolean or
    // string, or plain text. Text that opens like a JSON object or array
    // must be one, and then it is no value.
    static SetAnswer Parse(const std::string &payload, VARTYPE type, VARIANT &value)
    {
        VariantInit(&value);
        size_t start = payload.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) {
            return {E_INVALIDARG, "the payload is empty"};
        }
        nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
        if (json.is_discarded()) {
            if (payload[start] == '{' || payload[start] == '[') {
                return {E_INVALIDARG, "the payload is not valid JSON"};
            }
            return {TextToValue(payload, type, value), ""};
        }
        if (!json.is_number() && !json.is_boolean() && !json.is_string()) {
            return {E_INVALIDARG, "the payload must be a JSON number, boolean or string, or "
                                  "plain text"};
        }
        return {JsonToValue(json, type, value), ""};
    }

    const GlobalOptions *global_ = nullptr;
    std::string url_;
    std::string prefix_ = "quenlor";
    std::string clientId_;
    DWORD rate_ = 1000;
    float deadband_ = 0.0f;
    int qos_ = 1;
    std::string username_;
    std::string passwordFile_;
    std::string tlsCa_;
    bool allowWrites_ = false;
    bool all_ = false;
    std::vector<std::string> items_;

    BrokerAddress broker_;
    IOPCServer *server_ = nullptr;
};

} // namespace

std::unique_ptr<Command> MakeBridgeCommand()
{
    return std::make_unique<BridgeCommand>();
}

} // namespace quenlor::client
