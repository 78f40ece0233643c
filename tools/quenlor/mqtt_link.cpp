#include "tools/quenlor/mqtt_link.h"

#include <cstdio>
#include <mutex>

#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace quenlor::client {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kBackoffFirstSeconds = 1;
constexpr unsigned kBackoffMostSeconds = 10;

void InitialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

bool ParseBrokerUrl(const std::string &url, BrokerAddress &address)
{
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        address.tls = false;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        address.tls = true;
    } else {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    address.port = address.tls ? 8883 : 1883;
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        std::string port = rest.substr(colon + 1);
        rest.resize(colon);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        address.port = std::stoi(port);
        if (address.port < 1 || address.port > 65535) {
            return false;
        }
    }
    if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']') {
        rest = rest.substr(1, rest.size() - 2);
    }
    if (rest.empty() || rest.find_first_of("/@ ") != std::string::npos) {
        return false;
    }
    address.host = rest;
    return true;
}

MqttLink::~MqttLink()
{
    if (mosq_ != nullptr) {
        if (looping_) {
            mosquitto_loop_stop(mosq_, true);
        }
        mosquitto_destroy(mosq_);
    }
}

bool MqttLink::Connect(const LinkOptions &options)
{
    InitialiseLibrary();
    mosq_ =
        mosquitto_new(options.clientId.empty() ? nullptr : options.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        std::fprintf(stderr, "quenlor: cannot make an MQTT client\n");
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_log_callback_set(mosq_, OnLog);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(kWindow));
    mosquitto_reconnect_delay_set(mosq_, kBackoffFirstSeconds, kBackoffMostSeconds, true);
    int rc = mosquitto_will_set(mosq_, options.willTopic.c_str(),
                                static_cast<int>(options.willPayload.size()),
                                options.willPayload.data(), options.qos, true);
    if (rc == MOSQ_ERR_SUCCESS && !options.username.empty()) {
        rc = mosquitto_username_pw_set(mosq_, options.username.c_str(),
                                       options.password.empty() ? nullptr
                                                                : options.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && (options.broker.tls || !options.tlsCa.empty())) {
        rc = mosquitto_tls_set(mosq_, options.tlsCa.empty() ? nullptr : options.tlsCa.c_str(),
                               options.tlsCa.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                               nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "quenlor: cannot set up the MQTT client: %s\n",
                     mosquitto_strerror(rc));
        return false;
    }
    rc = mosquitto_connect(mosq_, options.broker.host.c_str(), options.broker.port,
                           kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // A TLS handshake that fails inside the connect leaves its reason
        // (such as "certificate verify failed") in the library's log.
        std::string why = LastError();
        std::fprintf(stderr, "quenlor: cannot connect to the broker at %s:%d: %s%s%s\n",
                     options.broker.host.c_str(), options.broker.port,
                     rc == MOSQ_ERR_ERRNO ? "the connection failed" : mosquitto_strerror(rc),
                     why.empty() ? "" : ": ", why.c_str());
        return false;
    }
    rc = mosquitto_loop_start(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "quenlor: cannot start the MQTT client: %s\n", mosquitto_strerror(rc));
        return false;
    }
    looping_ = true;
    return true;
}

MqttLink::Sent MqttLink::Publish(const std::string &topic, const std::string &payload, int qos,
                                 bool retain)
{
    int mid = 0;
    int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), qos, retain);
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NOMEM) {
        return Sent::Later;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        return Sent::Never;
    }
    platform::Lock guard(lock_);
    // The acknowledgement may have come before this thread got here.
    if (earlyAcks_.erase(mid) == 0) {
        inFlight_.insert(mid);
    }
    return Sent::Yes;
}

bool MqttLink::Subscribe(const std::string &pattern, int qos, bool retainAsPublished)
{
    if (!SpeaksMqtt5()) {
        return mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
    }
    int options = retainAsPublished ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    return mosquitto_subscribe_v5(mosq_, nullptr, pattern.c_str(), qos, options, nullptr) ==
           MOSQ_ERR_SUCCESS;
}

bool MqttLink::SpeaksMqtt5()
{
    platform::Lock guard(lock_);
    return mqtt5_;
}

void MqttLink::Disconnect()
{
    if (mosq_ == nullptr || !looping_) {
        return;
    }
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    looping_ = false;
}

std::vector<MqttLink::Event> MqttLink::TakeEvents()
{
    std::vector<Event> taken;
    platform::Lock guard(lock_);
    taken.swap(events_);
    return taken;
}

bool MqttLink::IsConnected()
{
    platform::Lock guard(lock_);
    return connected_;
}

size_t MqttLink::InFlight()
{
    platform::Lock guard(lock_);
    return inFlight_.size();
}

size_t MqttLink::Dropped()
{
    platform::Lock guard(lock_);
    return dropped_;
}

std::string MqttLink::LastError()
{
    platform::Lock guard(lock_);
    return lastError_;
}

std::string MqttLink::RefusalText(int code)
{
    if (!SpeaksMqtt5()) {
        return mosquitto_connack_string(code);
    }
    // The MQTT 5 reason codes that have a 3.1.1 return code say it the same.
    switch (code) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return mosquitto_connack_string(1);
    case MQTT_RC_CLIENTID_NOT_VALID:
        return mosquitto_connack_string(2);
    case MQTT_RC_SERVER_UNAVAILABLE:
        return mosquitto_connack_string(3);
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return mosquitto_connack_string(4);
    case MQTT_RC_NOT_AUTHORIZED:
        return mosquitto_connack_string(5);
    default:
        return "Connection Refused: reason code " + std::to_string(code) + ".";
    }
}

void MqttLink::Post(Event event)
{
    {
        platform::Lock guard(lock_);
        if (event.kind == Event::Message && events_.size() >= kMaxQueuedMessages) {
            ++dropped_;
            return;
        }
        if (event.kind == Event::Connected) {
            connected_ = true;
        } else if (event.kind != Event::Message) {
            connected_ = false;
            // What was in flight is sent again by the owner after the
            // reconnection; libmosquitto's own acknowledgements of it no
            // longer count.
            inFlight_.clear();
            earlyAcks_.clear();
        }
        events_.push_back(std::move(event));
    }
    wake_.Set();
}

void MqttLink::OnConnect(mosquitto *mosq, void *self, int code)
{
    auto *link = static_cast<MqttLink *>(self);
    // A broker of MQTT 3.1.1 answers a CONNECT of 5 with its own "unacceptable
    // protocol version" (1); libmosquitto's thread tries again, in 3.1.1.
    if (code == 1 || code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        bool wasMqtt5 = false;
        {
            platform::Lock guard(link->lock_);
            wasMqtt5 = link->mqtt5_;
            link->mqtt5_ = false;
        }
        if (wasMqtt5) {
            mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            return;
        }
    }
    Event event;
    event.kind = code == 0 ? Event::Connected : Event::Refused;
    event.code = code;
    link->Post(std::move(event));
}

void MqttLink::OnDisconnect(mosquitto *, void *self, int code)
{
    Event event;
    event.kind = Event::Disconnected;
    event.code = code;
    static_cast<MqttLink *>(self)->Post(std::move(event));
}

void MqttLink::OnPublish(mosquitto *, void *self, int mid)
{
    auto *link = static_cast<MqttLink *>(self);
    {
        platform::Lock guard(link->lock_);
        if (link->inFlight_.erase(mid) == 0) {
            // Message IDs are 16-bit, so this set stays small.
            link->earlyAcks_.insert(mid);
        }
    }
    link->wake_.Set();
}

void MqttLink::OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    Event event;
    event.kind = Event::Message;
    event.topic = message->topic;
    if (message->payloadlen > 0) {
        event.payload.assign(static_cast<const char *>(message->payload),
                             static_cast<size_t>(message->payloadlen));
    }
    event.retained = message->retain;
    static_cast<MqttLink *>(self)->Post(std::move(event));
}

void MqttLink::OnLog(mosquitto *, void *self, int level, const char *text)
{
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) {
        return;
    }
    auto *link = static_cast<MqttLink *>(self);
    platform::Lock guard(link->lock_);
    link->lastError_ = text;
}

} // namespace quenlor::client
