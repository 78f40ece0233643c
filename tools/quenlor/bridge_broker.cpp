/*
 * Works through the events the link has gathered, acting on each before looking at the next. On a
 * connection OnConnected sends the subscriptions and the bridge's status itself, while item
 * values, device states and configs are only marked or queued for sending later. A set request
 * runs from AnswerSet through Carry into a synchronous OPC write, so its answer is handed to the
 * link within the same call.
 */
#include "tools/quenlor/bridge_broker.h"

#include <cstdio>

#include "tools/quenlor/bridge_messages.h"
#include "tools/quenlor/output.h"
#include "tools/quenlor/server_status.h"

namespace quenlor::client {

bool BrokerEvents::Handle()
{
    for (MqttLink::Event &event : link_.TakeEvents()) {
        switch (event.kind) {
        case MqttLink::Event::Connected:
            OnConnected();
            break;
        case MqttLink::Event::Refused:
            std::fprintf(stderr, "quenlor: the broker refused the connection: %s\n",
                         link_.RefusalText(event.code).c_str());
            // Events behind the refusal in this batch are dropped, since the bridge ends.
            return false;
        case MqttLink::Event::Disconnected:
            std::fprintf(stderr, "quenlor: lost the broker; reconnecting\n");
            break;
        case MqttLink::Event::Message:
            // Discovery gets the first look; what it does not claim goes to AnswerSet, which
            // ignores topics outside $set.
            if (discovery_ == nullptr || !discovery_->OnMessage(event)) {
                AnswerSet(event);
            }
            break;
        }
    }
    return true;
}

void BrokerEvents::OnConnected()
{
    // Stays true after a later disconnect: it tells that a connection once existed, not that one
    // exists now.
    everConnected_ = true;
    std::fprintf(stderr, "quenlor: connected to the broker at %s:%d\n",
                 settings_.broker.host.c_str(), settings_.broker.port);
    // Retain as published: a retained set request is seen as one whenever
    // it arrives (with MQTT 5; a 3.1.1 broker clears the flag of what it
    // delivers live).
    link_.Subscribe(settings_.prefix + "/$set/#", settings_.qos, true);
    PublishStatus();
    if (availability_ != nullptr) {
        availability_->MarkAllDue();
    }
    if (discovery_ != nullptr) {
        discovery_->OnConnected(link_);
    }
    latest_.MarkAllDue();
}

void BrokerEvents::PublishStatus()
{
    nlohmann::ordered_json status = {{"state", "online"}};
    nlohmann::ordered_json server;
    // Without an answer from the OPC server the status still goes out, with "state" alone.
    if (ServerStatusJson(server_, server)) {
        status["server"] = server;
    }
    link_.Publish(settings_.prefix + "/$status", status.dump(), settings_.qos, true);
}

void BrokerEvents::AnswerSet(const MqttLink::Event &event)
{
    std::string setPrefix = settings_.prefix + "/$set/";
    // The filter $set/# also matches the bare topic PREFIX/$set, which lacks the final slash and
    // is left unanswered here.
    if (event.topic.rfind(setPrefix, 0) != 0) {
        return;
    }
    std::string path = event.topic.substr(setPrefix.size());
    std::string id;
    SetAnswer answer;
    if (!ItemIdOfTopicPath(path, id)) {
        answer = {OPC_E_INVALIDITEMID, "the topic names no item: items are named as the bridge "
                                       "publishes them, one level per name"};
    } else {
        answer = Carry(id, event);
    }
    nlohmann::ordered_json reply = {
        {"result", ResultHex(answer.result)},
        {"result_text", answer.text.empty() ? ErrorText(answer.result) : answer.text}};
    // The path is echoed as received, so even a request that names no item gets its answer where
    // the sender expects it.
    link_.Publish(settings_.prefix + "/$result/" + path, reply.dump(), settings_.qos, false);
}

BrokerEvents::SetAnswer BrokerEvents::Carry(const std::string &id, const MqttLink::Event &event)
{
    if (!settings_.allowWrites) {
        return {E_ACCESSDENIED, "writes are not allowed: the bridge runs without "
                                "--allow-writes"};
    }
    // A broker delivers a retained message again on a new subscription, so carrying it out would
    // repeat an old write after a reconnect.
    if (event.retained) {
        return {E_INVALIDARG, "a retained set request is not carried out"};
    }
    size_t index = 0;
    if (!items_.FindById(id, index)) {
        return {OPC_E_UNKNOWNITEMID, "the bridge serves no item " + id};
    }
    const GroupItem &item = items_.item(index);
    VARIANT value;
    ValueInput parsed = SetPayloadToValue(event.payload, item.canonical, value);
    if (FAILED(parsed.result)) {
        // SetPayloadToValue initialises the VARIANT before any check, so clearing it is valid
        // after a failure too.
        VariantClear(&value);
        return {parsed.result, parsed.error};
    }
    OPCHANDLE handle = item.server;
    HRESULT *errors = nullptr;
    HRESULT hr = io_->Write(1, &handle, &value, &errors);
    VariantClear(&value);
    // A refused item makes the call's result E_FAIL; its own result says
    // why.
    if (errors != nullptr) {
        hr = errors[0];
    }
    CoTaskMemFree(errors);
    // The empty text makes AnswerSet fill in ErrorText for the result.
    return {hr, ""};
}

} // namespace quenlor::client
