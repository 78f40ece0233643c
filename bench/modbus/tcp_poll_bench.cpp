// Our poll of 100 holding registers over Modbus TCP against libmodbus's own
// TCP master (modbus_read_registers), taking turns on one libmodbus TCP
// server on the loopback address, each on its own connection.
#include <chrono>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include "bench/common/libmodbus_race.h"
#include "modbus/poll.h"
#include "tests/fixtures/modbus_tcp_server.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

// Both masters read inside one iteration, so the benchmark's own time per iteration covers the
// pair; the split comes from the two sums kept by hand.
void BM_OursAgainstLibmodbusOverTcp(benchmark::State &state)
{
    testing::TempRegistry registry;
    testing::ModbusTcpServer server;
    if (!registry.Ok() || !server.Start() || !testing::MapPort(u"COM7", server.Endpoint())) {
        state.SkipWithError("no registry or server");
        return;
    }
    for (int i = 0; i < 100; ++i) {
        // Register i holds 1000 + i, so the last one, 99, holds the 1099 that the loop checks for.
        server.SetHolding(i, static_cast<uint16_t>(1000 + i));
    }
    modbus_t *master = modbus_new_tcp("127.0.0.1", server.Port());
    if (!master || modbus_connect(master) != 0) {
        state.SkipWithError("libmodbus master cannot connect");
        // A failed connect still leaves a context to free; a failed modbus_new_tcp leaves null.
        if (master) {
            modbus_free(master);
        }
        return;
    }
    modbus_set_slave(master, 1);
    // Zero seconds plus 500000 microseconds: half a second.
    modbus_set_response_timeout(master, 0, 500000);

    testing::Model model(u"COM7", 500);
    model.device.params.address = 1;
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
        // One reading ends our span and starts libmodbus's, so no time falls between the two.
        auto middle = Clock::now();
        int read = modbus_read_registers(master, 0, 100, registers);
        auto end = Clock::now();
        ours += middle - start;
        theirs += end - middle;
        // libmodbus returns the number of registers read, or -1 on error. The check comes after
        // `end`, so neither sum includes it.
        if (read != 100 || model.list.back()->quality != kQualityGood ||
            model.list.back()->value.iVal != 1099 || registers[99] != 1099) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    bench::LibmodbusRace::Report(state, ours, theirs, "ours_tps", "libmodbus_tps");
    // modbus_free does not close the socket, so the close comes first. A failed read breaks out of
    // the loop and still gets here.
    modbus_close(master);
    modbus_free(master);
}
BENCHMARK(BM_OursAgainstLibmodbusOverTcp)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
} // namespace quenlor
