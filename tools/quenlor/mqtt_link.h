// MqttLink: the bridge's one connection to an MQTT broker, through
// libmosquitto with its own network thread.
//
// Connect sets the last will (retained, on the status topic), the user name
// and password, TLS when a CA file is given, and a reconnect backoff that
// doubles from one second up to ten. It speaks MQTT 5, and MQTT 3.1.1 from
// the next attempt on once a broker refuses 5 as a protocol version it does
// not know; after the first connection
// libmosquitto's thread reconnects by itself whenever the broker goes.
// What the broker says (connected, refused, disconnected, a message on a
// subscribed topic) is queued as an Event for the owner's thread, which is
// woken through `wake`; TakeEvents hands them over. The link also keeps the
// message IDs of the publications the broker has not yet acknowledged, so
// that the owner can hold back while too many are in flight instead of
// letting libmosquitto queue without bound.
//
// Publish, Subscribe and TakeEvents are called from the owner's thread;
// the callbacks run on libmosquitto's thread. The event queue, the
// in-flight set and the connection flag are guarded by the link's lock,
// which is never held while calling libmosquitto. Set requests beyond
// kMaxQueuedMessages waiting for the owner are dropped (and counted).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

struct mosquitto;
struct mosquitto_message;

namespace quenlor::client {

struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; false if it is neither.
bool ParseBrokerUrl(const std::string &url, BrokerAddress &address);

struct LinkOptions {
    BrokerAddress broker;
    std::string clientId; // empty: libmosquitto makes one
    std::string username;
    std::string password;
    std::string tlsCa; // CA file; empty: the system's certificates if TLS
    std::string willTopic;
    std::string willPayload;
    int qos = 1;
};

class MqttLink {
public:
    struct Event {
        enum Kind { Connected, Refused, Disconnected, Message };
        Kind kind = Connected;
        int code = 0; // Refused: the CONNACK code; Disconnected: libmosquitto's
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    static constexpr size_t kMaxQueuedMessages = 10000;
    // Publications the owner lets be unacknowledged at once.
    static constexpr size_t kWindow = 1000;

    explicit MqttLink(platform::AutoResetEvent &wake) : wake_(wake) {}
    ~MqttLink();
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Connects and starts the network thread; false (said on standard
    // error, never with the password) if the broker cannot be reached.
    bool Connect(const LinkOptions &options);
    enum class Sent { Yes, Later, Never };
    // Publishes: Yes, Later when the broker is not connected, Never when
    // libmosquitto refuses the message itself (a topic that is not valid).
    Sent Publish(const std::string &topic, const std::string &payload, int qos, bool retain);
    // With `retainAsPublished` (MQTT 5 only), messages keep the retain flag
    // they were published with even when delivered live.
    bool Subscribe(const std::string &pattern, int qos, bool retainAsPublished = false);
    // Whether the link speaks MQTT 5 (until a broker refused it).
    bool SpeaksMqtt5();
    // Sends DISCONNECT and stops the network thread; the broker then keeps
    // the will to itself.
    void Disconnect();

    std::vector<Event> TakeEvents();
    bool IsConnected();
    size_t InFlight();
    size_t Dropped();
    // The last error libmosquitto reported (a failed TLS handshake, say);
    // empty if none.
    std::string LastError();

    // The text of a CONNACK refusal code of the protocol in use.
    std::string RefusalText(int code);

    // The most that MQTT carries in a user name or password.
    static constexpr size_t kMostCredentialBytes = 65535;

private:
    static void OnConnect(mosquitto *, void *self, int code);
    static void OnDisconnect(mosquitto *, void *self, int code);
    static void OnPublish(mosquitto *, void *self, int mid);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void OnLog(mosquitto *, void *self, int level, const char *text);
    void Post(Event event);

    // Constant after Connect.
    platform::AutoResetEvent &wake_;
    mosquitto *mosq_ = nullptr;
    bool looping_ = false;

    platform::CriticalSection lock_;
    std::vector<Event> events_ GUARDED_BY(lock_);
    std::unordered_set<int> inFlight_ GUARDED_BY(lock_);
    // Acknowledged before Publish recorded them.
    std::unordered_set<int> earlyAcks_ GUARDED_BY(lock_);
    bool connected_ GUARDED_BY(lock_) = false;
    bool mqtt5_ GUARDED_BY(lock_) = true;
    size_t dropped_ GUARDED_BY(lock_) = 0;
    std::string lastError_ GUARDED_BY(lock_);
};

} // namespace quenlor::client
