// A synchronous device Read of 100 items on holding registers 0 to 99 with
// packDeviceReads on, against libmodbus's modbus_read_registers of the same
// 100 registers, both talking to one libmodbus slave on a pseudo-terminal,
// taking turns; the counter ratio is our reads per second over libmodbus's
// (goal at least 1.0).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include "bench/common/libmodbus_race.h"
#include "common/com_api.h"
#include "common/olestr.h"
#include "common/opc_da.h"
#include "common/text.h"
#include "modbus/device_reads.h"
#include "server/server.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

// Sets up the libmodbus side first, then a document with one tag per register and an OPC group
// holding those tags, and times one read by each side in every iteration. The same count sizes the
// slave's registers, the tags, the item list and both requests, so the two sides move equal data.
// Setup failures skip the benchmark with an error, while the objects already made are still
// released.
constexpr int kItems = 100;

// Serves both as the tag's name and as the tail of its item ID, so the two must stay in step: 7
// gives R7, asked for as Plc.R7.
std::u16string TagName(int i)
{
    std::u16string name(u"R");
    name += ToUtf16(std::to_string(i));
    return name;
}

void BM_PackedReadAgainstLibmodbus(benchmark::State &state)
{
    bench::LibmodbusRace race(state, kItems);
    if (!race.Ok()) {
        return;
    }
    modbus_t *master = race.Master();

    // The old value is kept because the flag outlives this benchmark; the block below ends first,
    // so the document is gone before the flag is put back.
    const bool before = packDeviceReads.exchange(true);
    {
        testing::TestDocument document;
        ODevice *plc = document.AddDevice(u"Plc", false);
        document.AttachPort(plc, 7, race.SlavePath(), 500)->flowControl = 1;
        for (int i = 0; i < kItems; ++i) {
            document.AddTag(plc, TagName(i), kRegOutput, static_cast<uint16_t>(i), VT_I2);
        }
        document.Resolve();
        std::vector<std::u16string> ids;
        std::vector<OPCITEMDEF> defs(kItems);
        for (int i = 0; i < kItems; ++i) {
            std::u16string id(u"Plc.");
            id += TagName(i);
            ids.push_back(std::move(id));
        }
        // A second loop, because szItemID points into the strings: growing ids moves them, and a
        // short ID such as Plc.R7 may be stored inside the string object itself.
        for (int i = 0; i < kItems; ++i) {
            defs[i].szItemID = ToOle(ids[i].data());
            defs[i].bActive = TRUE;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        IOPCServer *server = nullptr;
        IOPCItemMgt *items = nullptr;
        IOPCSyncIO *io = nullptr;
        OPCHANDLE group = 0;
        std::vector<OPCHANDLE> handles;
        OPCITEMRESULT *results = nullptr;
        HRESULT *addErrors = nullptr;
        // The group is inactive, so no periodic updates share the line with the timed reads.
        // AddItems must return exactly S_OK, since S_FALSE also counts as success but means some
        // item was refused. Any failure leaves io null.
        if (SUCCEEDED(
                OServer::Create(nullptr, IID_IOPCServer, reinterpret_cast<void **>(&server))) &&
            SUCCEEDED(server->AddGroup(nullptr, FALSE, 3600000, 1, nullptr, nullptr, 0, &group,
                                       nullptr, IID_IOPCItemMgt,
                                       reinterpret_cast<LPUNKNOWN *>(&items))) &&
            items->AddItems(kItems, defs.data(), &results, &addErrors) == S_OK) {
            for (int i = 0; i < kItems; ++i) {
                handles.push_back(results[i].hServer);
            }
            items->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void **>(&io));
        }
        CoTaskMemFree(results);
        CoTaskMemFree(addErrors);
        if (io == nullptr) {
            state.SkipWithError("no group with the items");
        }

        using Clock = std::chrono::steady_clock;
        Clock::duration ours{};
        Clock::duration theirs{};
        uint16_t registers[kItems];
        for (auto _ : state) {
            if (io == nullptr) {
                break;
            }
            OPCITEMSTATE *states = nullptr;
            HRESULT *errors = nullptr;
            auto start = Clock::now();
            HRESULT hr = io->Read(OPC_DS_DEVICE, kItems, handles.data(), &states, &errors);
            // One timestamp ends our turn and starts libmodbus's; checks and frees come after the
            // last one and are charged to neither.
            auto middle = Clock::now();
            int read = modbus_read_registers(master, 0, kItems, registers);
            auto end = Clock::now();
            ours += middle - start;
            theirs += end - middle;
            // Judged before the variants are cleared, and states is read only once hr is S_OK.
            // Register 99 holds 1000 + 99 = 1099.
            const bool good = hr == S_OK && states[kItems - 1].wQuality == 0xC0 &&
                              states[kItems - 1].vDataValue.iVal == 1099;
            if (states != nullptr) {
                for (int i = 0; i < kItems; ++i) {
                    VariantClear(&states[i].vDataValue);
                }
            }
            CoTaskMemFree(states);
            CoTaskMemFree(errors);
            if (!good || read != kItems || registers[kItems - 1] != 1099) {
                state.SkipWithError("a read failed");
                break;
            }
        }
        bench::LibmodbusRace::Report(state, ours, theirs, "ours_reads_per_s",
                                     "libmodbus_reads_per_s");
        if (io != nullptr) {
            io->Release();
        }
        if (items != nullptr) {
            items->Release();
        }
        if (server != nullptr) {
            server->Release();
        }
    }
    packDeviceReads.store(before);
}
BENCHMARK(BM_PackedReadAgainstLibmodbus)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
} // namespace quenlor
