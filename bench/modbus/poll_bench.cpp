// The poll cycle: a few hundred tags against the scripted fake line, a
// thousand tags of a simulated device, and our poll of 100 holding registers
// against libmodbus's own master, both talking to one libmodbus slave on a
// pseudo-terminal.
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include "bench/common/libmodbus_race.h"
#include "modbus/poll.h"
#include "modbus/serial_port.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/fixtures/fake_serial_line.h"
#include "tests/fixtures/modbus_checksum.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using Bytes = std::vector<uint8_t>;

// Answers every read request of the fake line with registers or coils that
// count up.
Bytes AnswerRead(const Bytes &request)
{
    const uint8_t function = request[1];
    const int count = request[4] << 8 | request[5];
    const int bytes = function <= 2 ? (count + 7) / 8 : 2 * count;
    Bytes answer{request[0], function, static_cast<uint8_t>(bytes)};
    for (int i = 0; i < bytes; ++i) {
        answer.push_back(static_cast<uint8_t>(i * 7));
    }
    return testing::WithCrc(answer);
}

// Tags of mixed types and register kinds, two registers apart, so that the
// poll packs them into several requests.
void AddMixedTags(testing::Model &model, int count)
{
    static const VARTYPE kTypes[] = {VT_I2, VT_UI2, VT_I4, VT_R4, VT_UI1};
    for (int i = 0; i < count; ++i) {
        uint32_t kind = static_cast<uint32_t>(i % 4);
        VARTYPE type = kind <= kCoilOutput ? VARTYPE{VT_BOOL} : kTypes[i % 5];
        uint16_t length = (type == VT_I4 || type == VT_R4) ? 2 : 1;
        OModbusTag &tag = model.Add(kind, static_cast<uint16_t>(2 * (i / 4)), length, type);
        tag.analog = (i % 7 == 0) ? 1 : 0;
    }
}

void BM_PollFakeLine(benchmark::State &state)
{
    testing::FakeSerialLine line;
    line.SetResponder(AnswerRead);
    testing::Model model(u"COM1", 50);
    const int tags = static_cast<int>(state.range(0));
    AddMixedTags(model, tags);
    for (auto _ : state) {
        PollTags(model.device, model.list);
    }
    for (OModbusTag *tag : model.list) {
        if (tag->quality != kQualityGood) {
            state.SkipWithError("a tag failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * tags);
    state.counters["requests"] = benchmark::Counter(static_cast<double>(line.Requests().size()) /
                                                    static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PollFakeLine)->Arg(300);

void BM_PollSimulated(benchmark::State &state)
{
    testing::FakeClock clock(0);
    testing::Model model;
    model.device.simulate = 1;
    const int tags = static_cast<int>(state.range(0));
    static const VARTYPE kTypes[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_BOOL, VT_UI2};
    for (int i = 0; i < tags; ++i) {
        OModbusTag &tag = model.Add(kRegInput, static_cast<uint16_t>(i), 1, kTypes[i % 6]);
        tag.simKind = static_cast<uint16_t>(i % 3);
        tag.analog = (i % 5 == 0) ? 1 : 0;
    }
    uint32_t ticks = 0;
    for (auto _ : state) {
        clock.SetTicks(ticks += 10);
        PollTags(model.device, model.list);
    }
    state.SetItemsProcessed(state.iterations() * tags);
    // Seconds per tag; the console prints it with its unit prefix (ns).
    state.counters["per_tag"] =
        benchmark::Counter(static_cast<double>(tags) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PollSimulated)->Arg(1000);

// One slave, two masters on the same line, taking turns: ours polls 100
// holding-register tags (one request of 100 registers), libmodbus reads the
// same 100 registers with modbus_read_registers.
void BM_OursAgainstLibmodbus(benchmark::State &state)
{
    bench::LibmodbusRace race(state, 100);
    if (!race.Ok()) {
        return;
    }
    if (!testing::MapPort(u"COM7", race.SlavePath())) {
        state.SkipWithError("no pseudo-terminal or slave");
        return;
    }
    modbus_t *master = race.Master();

    testing::Model model(u"COM7", 500);
    model.port.flowControl = 1;
    for (int i = 0; i < 100; ++i) {
        model.Add(kRegOutput, static_cast<uint16_t>(i), 1, VT_I2);
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    Clock::duration theirs{};
    uint16_t registers[100];
    for (auto _ : state) {
        auto start = Clock::now();
        PollTags(model.device, model.list);
        auto middle = Clock::now();
        int read = modbus_read_registers(master, 0, 100, registers);
        auto end = Clock::now();
        ours += middle - start;
        theirs += end - middle;
        if (read != 100 || model.list.back()->quality != kQualityGood ||
            model.list.back()->value.iVal != 1099 || registers[99] != 1099) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    bench::LibmodbusRace::Report(state, ours, theirs, "ours_tps", "libmodbus_tps");
}
BENCHMARK(BM_OursAgainstLibmodbus)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
} // namespace quenlor
