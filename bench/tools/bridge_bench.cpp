// Changes per second from the module to a subscriber on the same broker:
// a simulated device of 10 000 ramp tags, every one of which changes at
// every update, bridged at 100 ms (QoS 1 and QoS 0) to a Mosquitto broker
// started here on a free port of 127.0.0.1, and a libmosquitto subscriber
// counting the item messages that arrive. Counters: changes per second
// received, the share of the changes the module made that arrived
// (delivered, 1.0 = every change of every cycle), and the bridge's CPU use
// in cores (user + system time of its process over the run, the module's
// update thread included), and the broker's.
//
// In the same run and through the same broker, first a plain libmosquitto
// publisher offers the same load (10 000 retained messages of the bridge's
// size every 100 ms at the same QoS, with the same window of 1000
// unacknowledged publications); `vs_plain` is what the bridge delivered
// over what the plain publisher delivered.
#include <benchmark/benchmark.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char **environ;

namespace {

constexpr int kItems = 10000;
constexpr int kRateMs = 100;
constexpr int kWarmUpSeconds = 3;
constexpr int kMeasureSeconds = 5;

int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
}

pid_t Spawn(const std::vector<std::string> &argv, const std::string &log)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        FILE *out = std::fopen(log.c_str(), "w");
        if (out != nullptr) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    return pid;
}

int Run(const std::string &command)
{
    return std::system(command.c_str());
}

// User + system CPU seconds of a process so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
        if (i == 15) {
            break;
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Counter {
    std::atomic<long> items{0};
    std::atomic<long> plain{0};
};

void OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *counter = static_cast<Counter *>(self);
    std::string topic = message->topic;
    if (topic.find("/$") != std::string::npos) {
        return;
    }
    if (topic.rfind("plain/", 0) == 0) {
        counter->plain.fetch_add(1);
    } else {
        counter->items.fetch_add(1);
    }
}

// The plain publisher: its own connection, a window of publications that
// wait for their acknowledgement, the load of the bridge's device.
class PlainPublisher {
public:
    static constexpr long kWindow = 1000;

    bool Start(int port, int qos)
    {
        qos_ = qos;
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_max_inflight_messages_set(mosq_, kWindow);
        mosquitto_publish_callback_set(mosq_, [](mosquitto *, void *self, int) {
            static_cast<PlainPublisher *>(self)->inFlight_.fetch_sub(1);
        });
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

private:
    void Run()
    {
        std::vector<std::string> topics;
        for (int i = 0; i < kItems; ++i) {
            char topic[32];
            std::snprintf(topic, sizeof topic, "plain/Big/T%05d", i);
            topics.push_back(topic);
        }
        auto next = std::chrono::steady_clock::now();
        for (int cycle = 0; !stop_; ++cycle) {
            for (int i = 0; i < kItems && !stop_; ++i) {
                // The bridge's payload for a VT_I2 reading.
                char payload[160];
                int length = std::snprintf(payload, sizeof payload,
                                           "{\"value\":%d,\"type\":\"VT_I2\",\"quality\":192,"
                                           "\"quality_text\":\"good\",\"timestamp\":"
                                           "\"2027-01-01T00:00:00.%03dZ\"}",
                                           cycle % 30000, cycle % 1000);
                while (qos_ > 0 && inFlight_.load() >= kWindow && !stop_) {
                    std::this_thread::yield();
                }
                inFlight_.fetch_add(qos_ > 0 ? 1 : 0);
                if (mosquitto_publish(mosq_, nullptr, topics[i].c_str(), length, payload, qos_,
                                      true) != MOSQ_ERR_SUCCESS) {
                    inFlight_.fetch_sub(qos_ > 0 ? 1 : 0);
                }
            }
            next += std::chrono::milliseconds(kRateMs);
            std::this_thread::sleep_until(next);
        }
    }

    mosquitto *mosq_ = nullptr;
    int qos_ = 1;
    std::atomic<long> inFlight_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_BridgeChangesPerSecond(benchmark::State &state)
{
    const int qos = static_cast<int>(state.range(0));
    namespace fs = std::filesystem;
    fs::path dir =
        fs::temp_directory_path() / ("quenlor_bridge_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string registry = (dir / "registry.reg").string();
    ::setenv("QUENLOR_REGISTRY", registry.c_str(), 1);

    nlohmann::json tags = nlohmann::json::array();
    for (int i = 0; i < kItems; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "T%05d", i);
        tags.push_back({{"name", name},
                        {"dataType", "VT_I2"},
                        {"registerType", "Reg Input"},
                        {"address", i},
                        {"length", 1},
                        {"simKind", "Ramp"}});
    }
    nlohmann::json config = {
        {"ports", {{{"name", "COM1"}}}},
        {"root",
         {{"subgroups",
           {{{"name", "Big"},
             {"simulate", 1},
             {"params", {{"portName", "COM1"}, {"address", 1}, {"timeout", 200}}},
             {"tags", tags}}}}}}};
    std::ofstream((dir / "big.json").string()) << config.dump();
    std::string tdb = (dir / "big.tdb").string();
    std::string quiet = " >/dev/null 2>&1";
    if (Run(std::string(QUENLOR_TDB_PATH) + " build '" + (dir / "big.json").string() + "' -o '" +
            tdb + "'" + quiet) != 0 ||
        Run(std::string(QUENLOR_REG_PATH) +
            " add 'HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Recent File List' /v File1 /d '" +
            tdb + "' /f" + quiet) != 0 ||
        Run(std::string(QUENLOR_CLIENT_PATH) + " register '" + QUENLOR_MODULE_PATH + "'" + quiet) !=
            0) {
        state.SkipWithError("cannot set up the configuration");
        return;
    }
    int port = FreePort();
    std::ofstream((dir / "broker.conf").string())
        << "listener " << port << " 127.0.0.1\npersistence false\nallow_anonymous true\n"
        << "max_queued_messages 100000\n"
        // Towards the subscriber too a window of 1000, as the publishers
        // have: the default of 20 would make that path the limit of both.
        << "max_inflight_messages 1000\n"
        << (::geteuid() == 0 ? "user root\n" : "");
    pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", (dir / "broker.conf").string()},
                         (dir / "broker.log").string());

    mosquitto_lib_init();
    Counter counter;
    mosquitto *sub = mosquitto_new(nullptr, true, &counter);
    mosquitto_message_callback_set(sub, OnMessage);
    // The broker takes a moment to listen.
    bool connected = false;
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        connected = mosquitto_connect(sub, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS;
        if (!connected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!connected) {
        state.SkipWithError("the broker did not start");
        ::kill(broker, SIGTERM);
        ::waitpid(broker, nullptr, 0);
        return;
    }
    mosquitto_subscribe(sub, nullptr, "bench/#", qos);
    mosquitto_subscribe(sub, nullptr, "plain/#", qos);
    mosquitto_loop_start(sub);

    // The plain publisher alone first, measured like the bridge.
    PlainPublisher plain;
    if (!plain.Start(port, qos)) {
        state.SkipWithError("the plain publisher cannot connect");
    }
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    long plainBefore = counter.plain.load();
    auto plainStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    double plainPerSecond =
        static_cast<double>(counter.plain.load() - plainBefore) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - plainStart).count();
    plain.Stop();

    pid_t bridge = Spawn({QUENLOR_CLIENT_PATH, "bridge", "--broker",
                          "mqtt://127.0.0.1:" + std::to_string(port), "--prefix", "bench", "--rate",
                          std::to_string(kRateMs), "--qos", std::to_string(qos), "--all"},
                         (dir / "bridge.log").string());

    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
        long before = counter.items.load();
        double cpuBefore = CpuSeconds(bridge);
        double brokerBefore = CpuSeconds(broker);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long received = counter.items.load() - before;
        double cpu = CpuSeconds(bridge) - cpuBefore;
        double brokerCpu = CpuSeconds(broker) - brokerBefore;
        state.SetIterationTime(seconds);
        double perSecond = static_cast<double>(received) / seconds;
        state.counters["changes_per_s"] = perSecond;
        // The module makes one change of every item per update period.
        state.counters["delivered"] = perSecond / (kItems * 1000.0 / kRateMs);
        state.counters["bridge_cores"] = cpu / seconds;
        // Mosquitto is one thread: near 1.0 it is the broker that limits.
        state.counters["broker_cores"] = brokerCpu / seconds;
        state.counters["plain_per_s"] = plainPerSecond;
        state.counters["vs_plain"] = plainPerSecond > 0 ? perSecond / plainPerSecond : 0.0;
    }

    ::kill(bridge, SIGTERM);
    ::waitpid(bridge, nullptr, 0);
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    mosquitto_lib_cleanup();
    ::kill(broker, SIGTERM);
    ::waitpid(broker, nullptr, 0);
    fs::remove_all(dir);
}

BENCHMARK(BM_BridgeChangesPerSecond)
    ->ArgName("qos")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
