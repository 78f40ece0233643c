// The pace of each line: devices on two ports polled together against each
// alone; the healthy device's poll period while the other port's slave is
// silent; and a silent slave on the same port as the healthy one, demoted.
//
// Each device is polled over and over by a thread of its own, as a group's
// update thread polls its topics, against a libmodbus slave on a pty that
// takes the wire time of 115 200 baud for every request and answer. Each
// benchmark measures both of its cases in one run and reports their ratio.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/reg_api.h"
#include "common/text.h"
#include "modbus/demotion.h"
#include "modbus/poll.h"
#include "tagdb/tag_group.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"

namespace quenlor {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ModbusSlave;

constexpr int kByteTimeUs = 87; // 115 200 baud, 10 bits a byte
constexpr uint32_t kTimeoutMs = 100;
constexpr auto kWindow = std::chrono::milliseconds(1000);

// A device of ten holding registers, read in one request.
struct Device {
    ODevice device;
    std::vector<std::unique_ptr<OModbusTag>> tags;
    PollList list;

    Device(OPort &port, uint8_t address, uint16_t first)
    {
        device.params.port = &port;
        device.params.portName = port.name;
        device.params.address = address;
        device.params.timeout = kTimeoutMs;
        for (uint16_t i = 0; i < 10; ++i) {
            auto tag = std::make_unique<OModbusTag>();
            tag->registerType = kRegOutput;
            tag->address = static_cast<uint16_t>(first + i);
            tag->length = 1;
            tag->dataType = VT_I2;
            tag->device = &device;
            InsertSorted(tag.get(), list);
            tags.push_back(std::move(tag));
        }
    }
};

// A slave on a pty, mapped as port `name`.
struct Line {
    testing::PtyPair pty;
    ModbusSlave slave{pty.MasterFd()};
    OPort port;

    explicit Line(const std::u16string &name)
    {
        port.name = name;
        port.baudRate = 115200;
        testing::WriteRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", name,
                          ToUtf16(pty.SlavePath()));
        slave.SetByteTime(kByteTimeUs);
        slave.Start();
    }
};

// Polls each device on a thread of its own for the window; the mean poll
// period of each, in ms.
std::vector<double> Periods(const std::vector<Device *> &devices,
                            Clock::duration window = kWindow)
{
    std::vector<double> periods(devices.size());
    std::vector<std::thread> threads;
    const Clock::time_point end = Clock::now() + window;
    for (size_t d = 0; d < devices.size(); ++d) {
        threads.emplace_back([&, d] {
            const Clock::time_point start = Clock::now();
            int polls = 0;
            while (Clock::now() < end) {
                PollTags(devices[d]->device, devices[d]->list);
                ++polls;
            }
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            periods[d] = polls ? ms / polls : ms;
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    return periods;
}

// Demotion off, or on with the given period, for one benchmark.
struct DemotionSetting {
    DemotionSetting(uint32_t after, uint32_t forMs)
        : after_(demoteAfter.exchange(after)), forMs_(demoteForMs.exchange(forMs))
    {
    }
    ~DemotionSetting()
    {
        demoteAfter.store(after_);
        demoteForMs.store(forMs_);
    }
    uint32_t after_, forMs_;
};

void BM_TwoPortsTogetherAgainstEachAlone(benchmark::State &state)
{
    testing::TempRegistry registry;
    Line one(u"COM7"), two(u"COM8");
    Device a(one.port, 1, 0), b(two.port, 1, 0);
    for (auto _ : state) {
        const double aloneA = Periods({&a})[0];
        const double aloneB = Periods({&b})[0];
        const std::vector<double> together = Periods({&a, &b});
        state.counters["alone_ms"] = (aloneA + aloneB) / 2;
        state.counters["together_ms"] = (together[0] + together[1]) / 2;
        state.counters["ratio"] = (together[0] + together[1]) / (aloneA + aloneB);
    }
}
BENCHMARK(BM_TwoPortsTogetherAgainstEachAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HealthyPortWithTheOtherPortsSlaveSilent(benchmark::State &state)
{
    // Without demotion, the silent slave costs its timeout at every poll.
    DemotionSetting off(0, kDefaultDemoteForMs);
    testing::TempRegistry registry;
    Line one(u"COM7"), two(u"COM8");
    Device a(one.port, 1, 0), b(two.port, 1, 0);
    for (auto _ : state) {
        const double healthy = Periods({&a, &b})[0];
        two.slave.Stop();
        const std::vector<double> silent = Periods({&a, &b});
        two.slave.Start();
        state.counters["healthy_ms"] = healthy;
        state.counters["silent_other_ms"] = silent[0];
        state.counters["silent_device_ms"] = silent[1];
        state.counters["ratio"] = silent[0] / healthy;
    }
}
BENCHMARK(BM_HealthyPortWithTheOtherPortsSlaveSilent)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_SilentSlaveOnTheSameLineDemoted(benchmark::State &state)
{
    // A period as long as the window, so that the window holds one probe:
    // the cost of a period of the default 10 s, ten times over.
    constexpr uint32_t kPeriodMs = 1000;
    DemotionSetting on(kDefaultDemoteAfter, kPeriodMs);
    testing::TempRegistry registry;
    Line line(u"COM7");
    Device a(line.port, 1, 0);
    Device answering(line.port, 1, 100); // the second device, answering
    Device silent(line.port, 2, 100);    // the second device, gone: no slave 2
    for (auto _ : state) {
        const double alone = Periods({&a})[0];
        const double healthy = Periods({&a, &answering})[0];
        // Set aside before the window, as after its first three failures.
        while (silent.device.health.Snapshot().state != DeviceState::Demoted) {
            PollTags(silent.device, silent.list);
        }
        const std::vector<double> demoted =
            Periods({&a, &silent}, std::chrono::milliseconds(kPeriodMs));
        state.counters["healthy_ms"] = healthy;
        state.counters["beside_demoted_ms"] = demoted[0];
        state.counters["alone_ms"] = alone;
        state.counters["ratio"] = demoted[0] / healthy;
        // Against the healthy device with the line to itself.
        state.counters["ratio_to_alone"] = demoted[0] / alone;
    }
}
BENCHMARK(BM_SilentSlaveOnTheSameLineDemoted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenlor

