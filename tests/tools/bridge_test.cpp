// quenlor bridge against a real Mosquitto broker that each test starts on a
// free port of 127.0.0.1 and stops; the broker is watched and written to
// with Mosquitto's own mosquitto_sub and mosquitto_pub.
#include <signal.h>

#include <functional>
#include <map>
#include <set>

#include "tests/fixtures/mosquitto_broker.h"
#include "tests/tools/client_run.h"

namespace {

using namespace quenlor::testing::client;
using nlohmann::json;
using quenlor::testing::ChildProcess;
using quenlor::testing::MosquittoBroker;

constexpr int kWaitMs = 20000;

struct Message {
    bool retained = false;
    int qos = 0;
    std::string topic;
    std::string payload;
};

// mosquitto_sub on `pattern`, at QoS 1, printing "RETAIN QOS TOPIC PAYLOAD".
class Subscriber {
public:
    Subscriber(const MosquittoBroker &broker, const std::string &pattern)
    {
        started_ = process_.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                   std::to_string(broker.Port()), "-q", "1", "-t", pattern, "-F",
                                   "%r %q %t %p", "-W", "30"});
    }
    ~Subscriber() { process_.Signal(SIGTERM); }

    // Reads messages until one satisfies `wanted`; every message read is
    // kept in `seen`.
    bool WaitFor(const std::function<bool(const Message &)> &wanted, int timeoutMs = kWaitMs)
    {
        std::string line;
        while (started_ && process_.ReadLine(line, timeoutMs)) {
            Message m;
            size_t a = line.find(' ');
            size_t b = line.find(' ', a + 1);
            size_t c = line.find(' ', b + 1);
            if (a == std::string::npos || b == std::string::npos || c == std::string::npos) {
                continue;
            }
            m.retained = line.substr(0, a) == "1";
            m.qos = std::stoi(line.substr(a + 1, b - a - 1));
            m.topic = line.substr(b + 1, c - b - 1);
            m.payload = line.substr(c + 1);
            seen.push_back(m);
            if (wanted(m)) {
                return true;
            }
        }
        return false;
    }
    bool WaitForTopic(const std::string &topic, Message &found, int timeoutMs = kWaitMs)
    {
        return WaitFor(
            [&](const Message &m) {
                found = m;
                return m.topic == topic;
            },
            timeoutMs);
    }

    std::vector<Message> seen;

private:
    ChildProcess process_;
    bool started_ = false;
};

bool Publish(const MosquittoBroker &broker, const std::string &topic, const std::string &payload,
             bool retain = false)
{
    ChildProcess pub;
    std::vector<std::string> args{"/usr/bin/mosquitto_pub",
                                  "-h",
                                  "127.0.0.1",
                                  "-p",
                                  std::to_string(broker.Port()),
                                  "-q",
                                  "1",
                                  "-t",
                                  topic,
                                  "-m",
                                  payload};
    if (retain) {
        args.push_back("-r");
    }
    return pub.Start(args) && pub.Wait(kWaitMs) == 0;
}

// What the broker keeps retained under `pattern` now, topic by topic. A
// subscriber on `pattern` and a marker topic gets the retained messages
// first, and then the first marker published after its subscription took
// effect (earlier markers reach no one).
std::map<std::string, std::string> RetainedNow(const MosquittoBroker &broker,
                                               const std::string &pattern)
{
    ChildProcess sub;
    std::map<std::string, std::string> retained;
    const std::string marker = "quenlor-test/marker";
    if (!sub.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                    std::to_string(broker.Port()), "-t", pattern, "-t", marker, "-F", "%r %t %p",
                    "-W", "30"})) {
        ADD_FAILURE() << "mosquitto_sub";
        return retained;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        EXPECT_TRUE(Publish(broker, marker, "x"));
        std::string line;
        while (sub.ReadLine(line, 100)) {
            size_t a = line.find(' ');
            size_t b = line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos) {
                continue;
            }
            std::string topic = line.substr(a + 1, b - a - 1);
            if (topic == marker) {
                sub.Signal(SIGTERM);
                return retained;
            }
            if (line.substr(0, a) == "1") {
                retained[topic] = line.substr(b + 1);
            }
        }
    }
    ADD_FAILURE() << "no marker came back";
    return retained;
}

json Payload(const Message &m)
{
    return json::parse(m.payload, nullptr, false);
}

bool IsOnline(const Message &m)
{
    return m.topic == "plant/$status" && Payload(m).value("state", "") == "online";
}

bool IsOffline(const Message &m)
{
    return m.topic == "plant/$status" && Payload(m) == json{{"state", "offline"}};
}

class QuenlorBridge : public Quenlor {
protected:
    QuenlorBridge() : broker_(directory_.string()) {}

    bool StartBridge(ChildProcess &bridge, std::vector<std::string> arguments)
    {
        std::vector<std::string> all{"bridge", "--broker", broker_.Url(), "--prefix", "plant"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return Spawn(bridge, all);
    }

    MosquittoBroker broker_;
};

TEST_F(QuenlorBridge, PublishesRetainedValuesUnderTheirTopicsAndItsStatus)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(
        StartBridge(bridge, {"--rate", "100", "Demo.Counter", "Demo.Label", "Demo.Tank.Level"}));
    Subscriber live(broker_, "plant/#");
    Message m;
    ASSERT_TRUE(live.WaitFor([](const Message &m) { return m.topic == "plant/Demo/Tank/Level"; }))
        << bridge.Errors();
    // Changes keep coming, once per update period.
    std::vector<int> counter;
    ASSERT_TRUE(live.WaitFor([&](const Message &m) {
        if (m.topic == "plant/Demo/Counter") {
            counter.push_back(Payload(m)["value"].get<int>());
        }
        return counter.size() == 3;
    }));
    EXPECT_LT(counter.front(), counter.back());

    // A subscriber that comes later gets the retained last value of every
    // item and the status, at QoS 1.
    Subscriber late(broker_, "plant/#");
    std::map<std::string, Message> retained;
    ASSERT_TRUE(late.WaitFor([&](const Message &m) {
        if (m.retained) {
            retained[m.topic] = m;
        }
        return retained.count("plant/Demo/Counter") && retained.count("plant/Demo/Label") &&
               retained.count("plant/Demo/Tank/Level") && retained.count("plant/$status");
    }));
    for (const char *topic :
         {"plant/Demo/Counter", "plant/Demo/Label", "plant/Demo/Tank/Level", "plant/$status"}) {
        ASSERT_EQ(retained.count(topic), 1u) << topic;
        EXPECT_EQ(retained[topic].qos, 1) << topic;
    }
    json label = Payload(retained["plant/Demo/Label"]);
    ASSERT_EQ(label.size(), 5u) << label;
    EXPECT_EQ(label["value"], "Testing String Data Type!!!");
    EXPECT_EQ(label["type"], "VT_BSTR");
    EXPECT_EQ(label["quality"], 192);
    EXPECT_EQ(label["quality_text"], "good");
    EXPECT_TRUE(IsIsoUtc(label["timestamp"].get<std::string>())) << label;
    EXPECT_EQ(Payload(retained["plant/Demo/Counter"])["type"], "VT_I2");
    json status = Payload(retained["plant/$status"]);
    EXPECT_EQ(status["state"], "online");
    EXPECT_EQ(status["server"]["vendor"], "Halmbrook in-process Modbus OPC Server");
    EXPECT_EQ(status["server"]["state"], "running");
    // The items' group, and a second one for the device's state where the
    // server has that item.
    bool hasState = Run("read _Diagnostics.Demo.State").status == 0;
    EXPECT_EQ(status["server"]["group_count"], hasState ? 2 : 1);

    // Ctrl-C: offline, retained, and a clean end.
    bridge.Signal(SIGINT);
    EXPECT_TRUE(live.WaitFor(IsOffline));
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
    Subscriber after(broker_, "plant/$status");
    ASSERT_TRUE(after.WaitForTopic("plant/$status", m));
    EXPECT_TRUE(m.retained);
    EXPECT_TRUE(IsOffline(m)) << m.payload;
}

TEST_F(QuenlorBridge, TheLastWillSaysOfflineWhenTheBridgeDies)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--all"}));
    Subscriber status(broker_, "plant/$status");
    ASSERT_TRUE(status.WaitFor(IsOnline)) << bridge.Errors();
    bridge.Signal(SIGKILL);
    EXPECT_EQ(bridge.Wait(kWaitMs), 128 + SIGKILL);
    EXPECT_TRUE(status.WaitFor(IsOffline));
    Subscriber after(broker_, "plant/$status");
    Message m;
    ASSERT_TRUE(after.WaitForTopic("plant/$status", m));
    EXPECT_TRUE(m.retained);
    EXPECT_TRUE(IsOffline(m)) << m.payload;
}

TEST_F(QuenlorBridge, ReconnectsAfterTheBrokerRestartsWithTheLatestValueOfEveryItem)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--rate", "100", "Demo.Counter", "Demo.Setpoint"}));
    Subscriber before(broker_, "plant/Demo/#");
    int lastCounter = -1;
    bool setpoint = false;
    ASSERT_TRUE(before.WaitFor([&](const Message &m) {
        if (m.topic == "plant/Demo/Counter") {
            lastCounter = Payload(m)["value"].get<int>();
        }
        setpoint = setpoint || m.topic == "plant/Demo/Setpoint";
        return lastCounter >= 0 && setpoint;
    })) << bridge.Errors();
    Message m;

    // The restarted broker keeps nothing: what it has after the restart
    // the bridge published after reconnecting.
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    Subscriber after(broker_, "plant/#");
    std::map<std::string, Message> got;
    ASSERT_TRUE(after.WaitFor([&](const Message &m) {
        got[m.topic] = m;
        return got.count("plant/Demo/Counter") && got.count("plant/Demo/Setpoint") &&
               got.count("plant/$status");
    })) << bridge.Errors();
    // The setpoint never changes: it is there only because every item's
    // latest value goes out again.
    EXPECT_EQ(Payload(got["plant/Demo/Setpoint"])["value"], 0.0);
    EXPECT_GT(Payload(got["plant/Demo/Counter"])["value"].get<int>(), lastCounter);
    EXPECT_TRUE(IsOnline(got["plant/$status"]));
    Subscriber retained(broker_, "plant/Demo/Setpoint");
    ASSERT_TRUE(retained.WaitForTopic("plant/Demo/Setpoint", m));
    EXPECT_TRUE(m.retained);

    bridge.Signal(SIGTERM);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0);
    EXPECT_NE(bridge.Errors().find("lost the broker; reconnecting"), std::string::npos)
        << bridge.Errors();
}

TEST_F(QuenlorBridge, AWrongPasswordIsAClearErrorAndExitsOne)
{
    ASSERT_TRUE(broker_.RequirePassword("bridge", "Right-Secret-7"));
    ASSERT_TRUE(broker_.Start());
    std::string wrong = (directory_ / "wrong.txt").string();
    std::string right = (directory_ / "right.txt").string();
    std::ofstream(wrong) << "Wrong-Secret-9\n";
    std::ofstream(right) << "Right-Secret-7\n";

    ChildProcess refused;
    ASSERT_TRUE(StartBridge(refused, {"--username", "bridge", "--password-file", wrong, "--all"}));
    EXPECT_EQ(refused.Wait(kWaitMs), 1);
    std::string errors = refused.Errors();
    EXPECT_NE(errors.find("the broker refused the connection"), std::string::npos) << errors;
    EXPECT_NE(errors.find("not authorised"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Secret"), std::string::npos) << errors;

    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--username", "bridge", "--password-file", right, "--all"}));
    ChildProcess sub;
    ASSERT_TRUE(sub.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                           std::to_string(broker_.Port()), "-u", "bridge", "-P", "Right-Secret-7",
                           "-t", "plant/$status", "-C", "1", "-W", "20"}));
    std::string line;
    ASSERT_TRUE(sub.ReadLine(line, kWaitMs)) << bridge.Errors();
    EXPECT_EQ(json::parse(line)["state"], "online") << line;
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0);
    EXPECT_EQ(bridge.Errors().find("Secret"), std::string::npos);
}

TEST_F(QuenlorBridge, UsageErrorsAndAnUnreachableBroker)
{
    for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
             {"bridge", "--all"},
             {"bridge", "--broker", "http://127.0.0.1", "--all"},
             {"bridge", "--broker", "mqtt://127.0.0.1:99999", "--all"},
             {"bridge", "--broker", "mqtt://127.0.0.1"},
             {"bridge", "--broker", "mqtt://127.0.0.1", "--qos", "2", "--all"},
             {"bridge", "--broker", "mqtt://127.0.0.1", "--prefix", "a/#", "--all"},
             {"bridge", "--broker", "mqtt://127.0.0.1", "--password-file", QUENLOR_SIMULATED_JSON,
              "--all"},
             {"bridge", "--broker", "mqtt://127.0.0.1", "--password", "x", "--all"}}) {
        ChildProcess bridge;
        ASSERT_TRUE(Spawn(bridge, arguments));
        EXPECT_EQ(bridge.Wait(kWaitMs), 2) << arguments[arguments.size() - 2];
    }
    // Nothing listens on the broker's port once it has stopped.
    ASSERT_TRUE(broker_.Start());
    broker_.Stop();
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--all"}));
    EXPECT_EQ(bridge.Wait(kWaitMs), 1);
    EXPECT_NE(bridge.Errors().find("cannot connect to the broker at 127.0.0.1:"), std::string::npos)
        << bridge.Errors();
}

TEST_F(QuenlorBridge, ConnectsWithTlsToABrokerThatItsCaVouchesFor)
{
    ASSERT_TRUE(broker_.UseTls());
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--tls-ca", broker_.CaFile(), "Demo.Label"}));
    ChildProcess sub;
    ASSERT_TRUE(sub.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                           std::to_string(broker_.Port()), "--cafile", broker_.CaFile(), "-t",
                           "plant/Demo/Label", "-C", "1", "-W", "20"}));
    std::string line;
    ASSERT_TRUE(sub.ReadLine(line, kWaitMs)) << bridge.Errors() << sub.Errors();
    EXPECT_EQ(json::parse(line)["value"], "Testing String Data Type!!!");
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();

    // A CA that did not sign the broker's certificate: no connection. The
    // handshake fails inside the first connect or, on a busy machine, after
    // it, once the first connection has had its time; either way the
    // library's reason is told.
    std::string other = (directory_ / "other").string();
    std::filesystem::create_directories(other);
    MosquittoBroker stranger(other);
    ASSERT_TRUE(stranger.UseTls());
    ChildProcess refused;
    ASSERT_TRUE(StartBridge(refused, {"--tls-ca", stranger.CaFile(), "Demo.Label"}));
    EXPECT_EQ(refused.Wait(kWaitMs), 1);
    EXPECT_TRUE(
        refused.Errors().find("no connection to the broker at 127.0.0.1:") != std::string::npos ||
        refused.Errors().find("cannot connect to the broker at 127.0.0.1:") != std::string::npos)
        << refused.Errors();
    EXPECT_NE(refused.Errors().find("certificate verify failed"), std::string::npos)
        << refused.Errors();
}

// Counts the messages of each topic until `done` says enough.
std::map<std::string, std::vector<std::string>>
Collect(Subscriber &sub,
        const std::function<bool(const std::map<std::string, std::vector<std::string>> &)> &done)
{
    std::map<std::string, std::vector<std::string>> got;
    sub.WaitFor([&](const Message &m) {
        got[m.topic].push_back(m.payload);
        return done(got);
    });
    return got;
}

TEST_F(QuenlorBridge, PublishesChangesOnlyUnlessEveryOrAHeartbeatIsAsked)
{
    struct Case {
        std::vector<std::string> options;
        size_t setpoints; // messages of the unchanged Setpoint to wait for
    };
    for (const Case &c : {Case{{}, 1}, Case{{"--every"}, 4}, Case{{"--heartbeat", "1"}, 3}}) {
        std::string name = c.options.empty() ? "changes only" : c.options[0];
        SCOPED_TRACE(name);
        // A broker of its own for each case: none of the last case's
        // retained values.
        broker_.Stop();
        ASSERT_TRUE(broker_.Start());
        Subscriber live(broker_, "plant/Demo/#");
        ChildProcess bridge;
        std::vector<std::string> arguments = c.options;
        for (const char *item : {"--rate", "100", "Demo.Counter", "Demo.Setpoint"}) {
            arguments.push_back(item);
        }
        ASSERT_TRUE(StartBridge(bridge, arguments));
        // Changes only: 20 changes of the counter (2 s) and still one setpoint.
        size_t counters = c.options.empty() ? 20 : 0;
        auto got = Collect(live, [&](const auto &got) {
            auto count = [&](const char *topic) {
                auto found = got.find(topic);
                return found == got.end() ? 0 : found->second.size();
            };
            return count("plant/Demo/Counter") >= counters &&
                   count("plant/Demo/Setpoint") >= c.setpoints;
        });
        const std::vector<std::string> &setpoints = got["plant/Demo/Setpoint"];
        const std::vector<std::string> &counter = got["plant/Demo/Counter"];
        ASSERT_EQ(setpoints.size(), c.setpoints) << bridge.Errors();
        ASSERT_GE(counter.size(), counters);
        // Every counter message is a change: no payload twice.
        EXPECT_EQ(std::set<std::string>(counter.begin(), counter.end()).size(), counter.size());
        // The setpoint again and again is the same reading, timestamp and all.
        for (const std::string &payload : setpoints) {
            EXPECT_EQ(payload, setpoints.front());
        }
        if (c.options.size() == 2) {
            // A heartbeat of 1 s at 100 ms updates: several counter changes
            // lie between two heartbeats (none would with --every).
            std::vector<size_t> at;
            size_t counted = 0;
            for (const Message &m : live.seen) {
                counted += m.topic == "plant/Demo/Counter";
                if (m.topic == "plant/Demo/Setpoint") {
                    at.push_back(counted);
                }
            }
            ASSERT_GE(at.size(), 3u);
            EXPECT_GE(at[2] - at[1], 3u);
        }
        bridge.Signal(SIGINT);
        EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
    }
}

TEST_F(QuenlorBridge, APasswordThatMqttCannotCarryIsRefusedAtTheStart)
{
    ASSERT_TRUE(broker_.Start());
    std::string file = (directory_ / "long.txt").string();
    std::ofstream(file) << std::string(65536, 'k') << "\n";
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--username", "bridge", "--password-file", file, "--all"}));
    EXPECT_EQ(bridge.Wait(kWaitMs), 1);
    std::string errors = bridge.Errors();
    EXPECT_NE(errors.find("is 65536 bytes long; MQTT carries at most 65535"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("kkkk"), std::string::npos);
    EXPECT_EQ(errors.find("connected"), std::string::npos) << errors;

    // 65535 bytes are carried.
    std::ofstream(file) << std::string(65535, 'k') << "\n";
    ChildProcess fits;
    ASSERT_TRUE(StartBridge(fits, {"--username", "bridge", "--password-file", file, "--all"}));
    Subscriber status(broker_, "plant/$status");
    ASSERT_TRUE(status.WaitFor(IsOnline)) << fits.Errors();
    fits.Signal(SIGINT);
    EXPECT_EQ(fits.Wait(kWaitMs), 0);
}

// Writes through $set to the libmodbus slave on a pseudo-terminal.
class QuenlorBridgeOnAPort : public QuenlorOnAPort {
protected:
    QuenlorBridgeOnAPort() : broker_(directory_.string()) {}

    bool StartBridge(ChildProcess &bridge, std::vector<std::string> arguments)
    {
        std::vector<std::string> all{"bridge", "--broker", broker_.Url(), "--prefix",
                                     "plant",  "--rate",   "100"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return Spawn(bridge, all);
    }

    // Sends `payload` to ITEM/PATH's set topic and waits for its answer.
    json Set(Subscriber &results, const std::string &path, const std::string &payload,
             bool retain = false)
    {
        EXPECT_TRUE(Publish(broker_, "plant/$set/" + path, payload, retain));
        Message m;
        EXPECT_TRUE(results.WaitForTopic("plant/$result/" + path, m)) << path;
        EXPECT_FALSE(m.retained);
        return Payload(m);
    }

    MosquittoBroker broker_;
};

TEST_F(QuenlorBridgeOnAPort, WritesNamedItemsThroughSetAndAnswersEachRequest)
{
    ASSERT_TRUE(broker_.Start());
    // A retained request, left on the broker, would be carried out again at
    // every connection: it is refused.
    ASSERT_TRUE(Publish(broker_, "plant/$set/Plc/Setpoint", "5", true));
    Subscriber results(broker_, "plant/#");
    Message m;
    ASSERT_TRUE(results.WaitForTopic("plant/$set/Plc/Setpoint", m));
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--allow-writes", "Plc.Setpoint", "Plc.Temperature"}));
    ASSERT_TRUE(results.WaitForTopic("plant/$result/Plc/Setpoint", m)) << bridge.Errors();
    EXPECT_EQ(Payload(m)["result"], "0x80070057") << m.payload;
    EXPECT_EQ(slave.Holding(10), 1234);
    // Clearing it is an empty request, which is no value either.
    EXPECT_EQ(Set(results, "Plc/Setpoint", "", true)["result"], "0x80070057");

    json answer = Set(results, "Plc/Setpoint", "4321");
    EXPECT_EQ(answer, (json{{"result", "0x00000000"}, {"result_text", "done"}}));
    EXPECT_EQ(slave.Holding(10), 4321);
    // A JSON string is converted like plain text.
    answer = Set(results, "Plc/Setpoint", "\"77\"");
    EXPECT_EQ(answer["result"], "0x00000000");
    EXPECT_EQ(slave.Holding(10), 77);
    // The new value goes out like any change.
    ASSERT_TRUE(results.WaitFor([](const Message &m) {
        return m.topic == "plant/Plc/Setpoint" && Payload(m)["value"] == 77;
    }));

    struct Refusal {
        const char *path;
        const char *payload;
        const char *result;
    };
    const Refusal refusals[] = {
        {"Plc/Valve", "false", "0xC0040007"},          // served by the module, not by the bridge
        {"Plc/Nothing", "1", "0xC0040007"},            // no such item
        {"Plc/Temperature", "5", "0xC0040006"},        // an input register
        {"Plc/Setpoint", "{\"value\":", "0x80070057"}, // broken JSON
        {"Plc/Setpoint", "[1,2]", "0x80070057"},       // not a value
        {"Plc/Setpoint", "null", "0x80070057"},
        {"Plc/Setpoint", "abc", "0x80020005"},   // no number
        {"Plc/Setpoint", "70000", "0x8002000A"}, // beyond VT_I2
    };
    for (const Refusal &r : refusals) {
        answer = Set(results, r.path, r.payload);
        EXPECT_EQ(answer["result"], r.result) << r.path << " " << r.payload;
        EXPECT_TRUE(answer["result_text"].is_string());
    }
    EXPECT_EQ(slave.Holding(10), 77);
    EXPECT_TRUE(slave.Coil(3));
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
}

TEST_F(QuenlorBridgeOnAPort, SetTakesStrictValuesOnlyOnThePublishedTopics)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--allow-writes", "Plc.Setpoint", "Plc.Valve"}));
    Subscriber results(broker_, "plant/#");
    ASSERT_TRUE(results.WaitFor(IsOnline)) << bridge.Errors();
    auto writes = [&] {
        size_t count = 0;
        for (const auto &request : slave.Requests()) {
            count += request.function == 5 || request.function == 6 || request.function == 15 ||
                     request.function == 16;
        }
        return count;
    };
    struct Case {
        const char *path;
        std::string payload;
        const char *result;
        const char *text; // the start of the answer's text
    };
    const Case refused[] = {
        {"Plc/Setpoint", "21,5", "0x80020005", "not a number: \"21,5\" (decimals take a point)"},
        {"Plc/Setpoint", "1,000.5", "0x80020005", "not a number: \"1,000.5\""},
        {"Plc/Setpoint", "$12", "0x80020005", "not a number: \"$12\""},
        {"Plc/Setpoint", "0x10", "0x80020005", "not a number: \"0x10\" (no hexadecimal"},
        {"Plc/Setpoint", "nan", "0x80020005", "not a number: \"nan\""},
        {"Plc/Setpoint", "true", "0x80020005", "not a number: true"},
        {"Plc/Setpoint", "\"21,5\"", "0x80020005", "not a number: \"21,5\""},
        {"Plc/Setpoint", "12.5", "0x80020005", "not a whole number: 12.5"},
        {"Plc/Valve", "yes", "0x80020005", "not a boolean: \"yes\" (true or false)"},
        {"Plc/Valve", "1", "0x80020005", "not a boolean: 1"},
        {"Plc/Setpoint", std::string("12\0 0034", 7), "0x80070057", "the payload holds a NUL byte"},
        // Dots inside one level are not the layout the bridge publishes.
        {"Plc.Setpoint", "5", "0xC0040008", "the topic names no item"},
        {"Plc/Set%70oint", "5", "0xC0040008", "the topic names no item"},
    };
    for (const Case &c : refused) {
        std::string file = (directory_ / "payload").string();
        std::ofstream(file, std::ios::binary) << c.payload;
        ChildProcess pub;
        ASSERT_TRUE(pub.Start({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                               std::to_string(broker_.Port()), "-q", "1", "-t",
                               std::string("plant/$set/") + c.path, "-f", file}));
        ASSERT_EQ(pub.Wait(kWaitMs), 0);
        Message m;
        ASSERT_TRUE(results.WaitForTopic(std::string("plant/$result/") + c.path, m)) << c.path;
        json answer = Payload(m);
        EXPECT_EQ(answer["result"], c.result) << c.path << " " << c.payload;
        EXPECT_EQ(answer["result_text"].get<std::string>().rfind(c.text, 0), 0u)
            << c.payload << ": " << answer;
    }
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(slave.Holding(10), 1234);
    EXPECT_TRUE(slave.Coil(3));

    // JSON numbers, white space around them included, and true or false.
    EXPECT_EQ(Set(results, "Plc/Setpoint", "1e3")["result"], "0x00000000");
    EXPECT_EQ(slave.Holding(10), 1000);
    EXPECT_EQ(Set(results, "Plc/Setpoint", " 12 ")["result"], "0x00000000");
    EXPECT_EQ(slave.Holding(10), 12);
    EXPECT_EQ(Set(results, "Plc/Valve", "false")["result"], "0x00000000");
    EXPECT_FALSE(slave.Coil(3));
    EXPECT_EQ(writes(), 3u);
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
}

TEST_F(QuenlorBridgeOnAPort, ARetainedSetThatArrivesWhileConnectedIsRefused)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--allow-writes", "Plc.Setpoint"}));
    Subscriber results(broker_, "plant/#");
    ASSERT_TRUE(results.WaitFor(IsOnline)) << bridge.Errors();
    json answer = Set(results, "Plc/Setpoint", "5", true);
    EXPECT_EQ(answer["result"], "0x80070057");
    EXPECT_EQ(answer["result_text"], "a retained set request is not carried out");
    // The same request, not retained, is carried out.
    EXPECT_EQ(Set(results, "Plc/Setpoint", "5")["result"], "0x00000000");
    EXPECT_EQ(slave.Holding(10), 5);
    size_t writes = 0;
    for (const auto &request : slave.Requests()) {
        writes += request.function == 6 || request.function == 16;
    }
    EXPECT_EQ(writes, 1u);
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
}

bool IsDeviceState(const Message &m, const char *state)
{
    return m.topic == "plant/$devices/Plc" && Payload(m) == json{{"state", state}};
}

TEST_F(QuenlorBridgeOnAPort, ADeviceIsOfflineWhileItsSlaveIsSilentAndOnlineAgainAfter)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"Plc.Setpoint", "Plc.Temperature"}));
    Subscriber devices(broker_, "plant/$devices/#");
    Message m;
    ASSERT_TRUE(devices.WaitFor([](const Message &m) { return IsDeviceState(m, "online"); }))
        << bridge.Errors();
    slave.Stop();
    ASSERT_TRUE(devices.WaitFor([](const Message &m) { return IsDeviceState(m, "offline"); }));
    // Retained: a later subscriber learns that the device is offline.
    Subscriber late(broker_, "plant/$devices/Plc");
    ASSERT_TRUE(late.WaitForTopic("plant/$devices/Plc", m));
    EXPECT_TRUE(m.retained);
    EXPECT_TRUE(IsDeviceState(m, "offline")) << m.payload;
    ASSERT_TRUE(slave.Start());
    ASSERT_TRUE(devices.WaitFor([](const Message &m) { return IsDeviceState(m, "online"); }));
    // One message per change of state, none in between.
    std::vector<std::string> states;
    for (const Message &seen : devices.seen) {
        states.push_back(Payload(seen)["state"]);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"online", "offline", "online"}));
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
}

TEST_F(QuenlorBridgeOnAPort, HomeAssistantDiscoveryDescribesEveryItemAndRemovesTheOldOnes)
{
    ASSERT_TRUE(broker_.Start());
    Subscriber configs(broker_, "homeassistant/#");
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--allow-writes", "--ha-discovery", "homeassistant",
                                     "Plc.Setpoint", "Plc.Valve", "Plc.Temperature"}));
    std::map<std::string, json> got;
    ASSERT_TRUE(configs.WaitFor([&](const Message &m) {
        got[m.topic] = Payload(m);
        return got.size() == 3;
    })) << bridge.Errors();
    std::map<std::string, std::string> retained = RetainedNow(broker_, "homeassistant/#");
    EXPECT_EQ(retained.size(), 3u);
    for (const auto &[topic, config] : got) {
        EXPECT_EQ(json::parse(retained[topic], nullptr, false), config) << topic;
    }
    const json availability = json::array(
        {{{"topic", "plant/$status"}, {"value_template", "{{ value_json.state }}"}},
         {{"topic", "plant/$devices/Plc"}, {"value_template", "{{ value_json.state }}"}}});
    const json device = {{"identifiers", {"quenlor_plant_Plc"}}, {"name", "Plc"}};
    auto common = [&](const char *name, const char *object) {
        return json{{"name", name},
                    {"unique_id", std::string("quenlor_plant_") + object},
                    {"object_id", std::string("plant_") + object},
                    {"state_topic", std::string("plant/Plc/") + name},
                    {"value_template", "{{ value_json.value }}"},
                    {"availability", availability},
                    {"availability_mode", "all"},
                    {"device", device}};
    };
    json number = common("Setpoint", "Plc_Setpoint");
    number.update({{"command_topic", "plant/$set/Plc/Setpoint"},
                   {"min", -32768},
                   {"max", 32767},
                   {"step", 1},
                   {"mode", "box"}});
    json valve = common("Valve", "Plc_Valve");
    valve.update({{"command_topic", "plant/$set/Plc/Valve"},
                  {"state_on", "True"},
                  {"state_off", "False"},
                  {"payload_on", "true"},
                  {"payload_off", "false"}});
    json sensor = common("Temperature", "Plc_Temperature");
    const std::map<std::string, json> wanted = {
        {"homeassistant/number/plant/Plc_Setpoint/config", number},
        {"homeassistant/switch/plant/Plc_Valve/config", valve},
        {"homeassistant/sensor/plant/Plc_Temperature/config", sensor},
    };
    for (const auto &[topic, config] : wanted) {
        ASSERT_EQ(got.count(topic), 1u) << topic;
        EXPECT_EQ(got[topic], config) << topic << "\n" << got[topic].dump(2);
    }
    // The switch's payloads are what a set request takes.
    Subscriber results(broker_, "plant/$result/#");
    EXPECT_EQ(Set(results, "Plc/Valve", valve["payload_off"])["result"], "0x00000000");
    EXPECT_FALSE(slave.Coil(3));
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();

    // Served again read only and without the valve: the setpoint is a
    // sensor now, and the configs of the number and the switch are removed.
    ChildProcess again;
    ASSERT_TRUE(
        StartBridge(again, {"--ha-discovery", "homeassistant", "Plc.Setpoint", "Plc.Temperature"}));
    std::map<std::string, Message> after;
    ASSERT_TRUE(configs.WaitFor([&](const Message &m) {
        after[m.topic] = m;
        return after.count("homeassistant/sensor/plant/Plc_Setpoint/config") &&
               after.count("homeassistant/number/plant/Plc_Setpoint/config") &&
               after.count("homeassistant/switch/plant/Plc_Valve/config");
    })) << again.Errors();
    for (const char *removed : {"homeassistant/number/plant/Plc_Setpoint/config",
                                "homeassistant/switch/plant/Plc_Valve/config"}) {
        EXPECT_EQ(after[removed].payload, "") << removed;
    }
    retained = RetainedNow(broker_, "homeassistant/#");
    EXPECT_EQ(retained.size(), 2u);
    EXPECT_EQ(retained.count("homeassistant/sensor/plant/Plc_Setpoint/config"), 1u);
    EXPECT_EQ(retained.count("homeassistant/sensor/plant/Plc_Temperature/config"), 1u);
    EXPECT_EQ(Payload(after["homeassistant/sensor/plant/Plc_Setpoint/config"]),
              common("Setpoint", "Plc_Setpoint"));
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(kWaitMs), 0) << again.Errors();
}

TEST_F(QuenlorBridgeOnAPort, WithoutAllowWritesEverySetIsRefused)
{
    ASSERT_TRUE(broker_.Start());
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge, {"--all"}));
    Subscriber results(broker_, "plant/#");
    ASSERT_TRUE(results.WaitFor(IsOnline)) << bridge.Errors();
    for (const char *path : {"Plc/Setpoint", "Plc/Valve", "Plc/Nothing"}) {
        json answer = Set(results, path, "0");
        EXPECT_EQ(answer["result"], "0x80070005") << path;
        EXPECT_NE(answer["result_text"].get<std::string>().find("--allow-writes"),
                  std::string::npos);
    }
    EXPECT_EQ(slave.Holding(10), 1234);
    EXPECT_TRUE(slave.Coil(3));
    bridge.Signal(SIGTERM);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
}

} // namespace

namespace {

// Items whose names are no valid topic levels as they are (without spaces,
// which the subscriber's lines could not tell from its separators).
class QuenlorBridgeOddNames : public QuenlorBridge {
protected:
    QuenlorBridgeOddNames()
    {
        EXPECT_TRUE(pty.Ok());
        std::string config = (directory_ / "odd.json").string();
        std::ofstream(config) << R"({
  "ports": [ { "name": "COM5", "flowControl": 1 } ],
  "root": { "subgroups": [ {
    "name": "Plc", "params": { "portName": "COM5", "address": 1, "timeout": 200 },
    "tags": [
      { "name": "Flow/2", "dataType": "VT_I2", "registerType": "Reg Output", "address": 10, "length": 1 },
      { "name": "50%A+B#1", "dataType": "VT_I2", "registerType": "Reg Output", "address": 11, "length": 1 }
    ] } ] }
})";
        UseConfiguration(config);
        Reg("add 'HKLM\\Software\\Quenlor\\Ports' /v COM5 /d " + Quote(pty.SlavePath()) + " /f");
        slave.SetHolding(10, 100);
        slave.SetHolding(11, 111);
        EXPECT_TRUE(slave.Start());
    }

    quenlor::testing::PtyPair pty;
    quenlor::testing::ModbusSlave slave{pty.MasterFd()};
};

TEST_F(QuenlorBridgeOddNames, NamesAreEscapedOnTheWayOutAndReadBackTheSameWay)
{
    ASSERT_TRUE(broker_.Start());
    Subscriber live(broker_, "#");
    ChildProcess bridge;
    ASSERT_TRUE(
        StartBridge(bridge, {"--rate", "100", "--allow-writes", "--ha-discovery", "ha", "--all"}));
    std::map<std::string, json> got;
    ASSERT_TRUE(live.WaitFor([&](const Message &m) {
        got[m.topic] = Payload(m);
        return got.count("plant/Plc/Flow%2F2") && got.count("plant/Plc/50%25A%2BB%231") &&
               got.count("ha/number/plant/Plc_Flow-2F2/config") &&
               got.count("ha/number/plant/Plc_50-25A-2BB-231/config");
    })) << bridge.Errors()
        << [&] {
               std::string topics;
               for (const auto &[topic, payload] : got) {
                   topics += topic + "\n";
               }
               return topics;
           }();
    EXPECT_EQ(got["plant/Plc/Flow%2F2"]["value"], 100);
    EXPECT_EQ(got["plant/Plc/50%25A%2BB%231"]["value"], 111);
    json config = got["ha/number/plant/Plc_50-25A-2BB-231/config"];
    EXPECT_EQ(config["name"], "50%A+B#1");
    EXPECT_EQ(config["state_topic"], "plant/Plc/50%25A%2BB%231");
    EXPECT_EQ(config["command_topic"], "plant/$set/Plc/50%25A%2BB%231");
    EXPECT_EQ(config["unique_id"], "quenlor_plant_Plc_50-25A-2BB-231");

    struct Case {
        const char *path;
        const char *result;
    };
    const Case cases[] = {
        {"Plc/Flow%2F2", "0x00000000"},     {"Plc/50%25A%2BB%231", "0x00000000"},
        {"Plc/Flow/2", "0xC0040007"},   // Plc.Flow.2: no such item
        {"Plc/Flow%2f2", "0xC0040008"}, // not how escaping writes it
        {"Plc/50%A%2BB%231", "0xC0040008"},
    };
    int value = 40;
    for (const Case &c : cases) {
        ASSERT_TRUE(Publish(broker_, std::string("plant/$set/") + c.path, std::to_string(++value)));
        Message m;
        ASSERT_TRUE(live.WaitForTopic(std::string("plant/$result/") + c.path, m)) << c.path;
        EXPECT_EQ(Payload(m)["result"], c.result) << c.path;
    }
    EXPECT_EQ(slave.Holding(10), 41);
    EXPECT_EQ(slave.Holding(11), 42);
    bridge.Signal(SIGINT);
    EXPECT_EQ(bridge.Wait(kWaitMs), 0) << bridge.Errors();
}

} // namespace
