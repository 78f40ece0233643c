// LibmodbusRace: the line on which a benchmark races one of our reads
// against libmodbus's modbus_read_registers, taking turns. A libmodbus
// slave answers on a pseudo-terminal, its holding registers 0 to
// `registers` - 1 holding 1000 + their address, and libmodbus's RTU master
// (slave 1, answers awaited 500 ms) has the line open before ours opens it:
// ours then locks it against further openers, which would keep libmodbus
// out. The registry is a temporary one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"

namespace quenlor::bench {

class LibmodbusRace {
public:
    // On failure the state is told why and Ok() is false.
    LibmodbusRace(benchmark::State &state, int registers) : slave_(pty_.MasterFd())
    {
        if (!registry_.Ok() || !pty_.Ok() || !slave_.Start()) {
            state.SkipWithError("no pseudo-terminal or slave");
            return;
        }
        for (int i = 0; i < registers; ++i) {
            slave_.SetHolding(i, static_cast<uint16_t>(1000 + i));
        }
        master_ = modbus_new_rtu(pty_.SlavePath().c_str(), 9600, 'N', 8, 1);
        if (!master_ || modbus_connect(master_) != 0) {
            state.SkipWithError("libmodbus master cannot open the line");
            if (master_) {
                modbus_free(master_);
                master_ = nullptr;
            }
            return;
        }
        modbus_set_slave(master_, 1);
        modbus_set_response_timeout(master_, 0, 500000);
    }
    ~LibmodbusRace()
    {
        if (master_ != nullptr) {
            modbus_close(master_);
            modbus_free(master_);
        }
    }
    LibmodbusRace(const LibmodbusRace &) = delete;
    LibmodbusRace &operator=(const LibmodbusRace &) = delete;

    bool Ok() const { return master_ != nullptr; }
    modbus_t *Master() const { return master_; }
    const std::string &SlavePath() const { return pty_.SlavePath(); }

    // The counters of a race over the state's iterations: our rate and
    // libmodbus's, named `ours` and `theirs`, and "ratio", ours over theirs.
    static void Report(benchmark::State &state, std::chrono::steady_clock::duration oursTime,
                       std::chrono::steady_clock::duration theirsTime, const char *ours,
                       const char *theirs)
    {
        const double n = static_cast<double>(state.iterations());
        const double oursRate = n / std::chrono::duration<double>(oursTime).count();
        const double theirsRate = n / std::chrono::duration<double>(theirsTime).count();
        state.counters[ours] = oursRate;
        state.counters[theirs] = theirsRate;
        state.counters["ratio"] = oursRate / theirsRate;
    }

private:
    testing::TempRegistry registry_;
    testing::PtyPair pty_;
    testing::ModbusSlave slave_;
    modbus_t *master_ = nullptr;
};

} // namespace quenlor::bench
