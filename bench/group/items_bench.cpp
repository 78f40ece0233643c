// Item management and cache reads of one group with many items: AddItems
// of 10 000 and 100 000 items on one device in address order (goals 30 ms
// and 300 ms), of 10 000 and 100 000 in random address order (goal 300 ms
// for 100 000), of 1 000 000 on one device (goal 3 s), and of 100 000 spread
// over 20 and over 1 000 devices; each reports the time per item (per_item),
// which should stay within 1.5 times the 10 000-item figure. Also a cache
// Read of 10 000 items (goal 5 ms), and the heap held per item (goal under
// 160 bytes, reported as the counter bytes_per_item).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/text.h"
#include "group/group.h"
#include "server/server.h"
#include "tagdb/doc.h"

namespace quenlor {
namespace {

// `prefix` followed by the digits of `n`, appended rather than concatenated,
// which GCC 12 misreads as an overlapping copy.
std::u16string Numbered(std::u16string_view prefix, size_t n)
{
    std::u16string text(prefix);
    text += ToUtf16(std::to_string(n));
    return text;
}

// Tags are read from `devices` devices in turn (item i on device i mod
// devices); with `shuffled` their addresses are a fixed random permutation.
struct Bench {
    explicit Bench(size_t count, size_t devices = 1, bool shuffled = false)
    {
        std::vector<uint16_t> addresses(count);
        for (size_t i = 0; i < count; ++i) {
            addresses[i] = static_cast<uint16_t>(i);
        }
        if (shuffled) {
            std::mt19937 random(12);
            std::shuffle(addresses.begin(), addresses.end(), random);
        }
        std::vector<ODevice *> made;
        for (size_t d = 0; d < devices; ++d) {
            auto device = std::make_unique<ODevice>();
            device->name = devices == 1 ? std::u16string(u"Dev") : Numbered(u"Dev", d);
            device->simulate = 1;
            device->parent = &doc.root;
            made.push_back(device.get());
            doc.root.subgroups.push_back(std::move(device));
        }
        ids.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            auto tag = std::make_unique<OModbusTag>();
            tag->name = Numbered(u"T", i);
            tag->registerType = kRegOutput;
            tag->address = addresses[i];
            tag->dataType = VT_I2;
            tag->length = 1;
            tag->value.vt = VT_I2;
            ODevice *device = made[i % devices];
            std::u16string id = device->name;
            id += u'.';
            id += tag->name;
            ids.push_back(std::move(id));
            device->tags.push_back(std::move(tag));
        }
        ResolveTagDevices(doc.root);
        // The tree's name index is built on the first lookup after loading,
        // once per document: built here, it is not counted as item management.
        doc.FindTag(ids.front());
        defs.resize(count);
        for (size_t i = 0; i < count; ++i) {
            defs[i].szItemID = ToOle(ids[i].data());
            defs[i].bActive = TRUE;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        OServer::Create(nullptr, IID_IOPCServer, reinterpret_cast<void **>(&server));
    }
    ~Bench() { server->Release(); }

    IOPCItemMgt *NewGroup(OPCHANDLE *handle)
    {
        IOPCItemMgt *group = nullptr;
        server->AddGroup(nullptr, FALSE, 3600000, 1, nullptr, nullptr, 0, handle, nullptr,
                         IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN *>(&group));
        return group;
    }

    // Adds every item; the server handles go to `handles` when given.
    bool AddAll(IOPCItemMgt *group, std::vector<OPCHANDLE> *handles = nullptr)
    {
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr =
            group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
        if (handles != nullptr) {
            for (size_t i = 0; i < defs.size(); ++i) {
                handles->push_back(results[i].hServer);
            }
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return hr == S_OK;
    }

    CDoc doc;
    std::vector<std::u16string> ids;
    std::vector<OPCITEMDEF> defs;
    IOPCServer *server = nullptr;
};

// AddItems of range(0) items over range(1) devices, in random address order
// when range(2) is set.
void AddItems(benchmark::State &state)
{
    Bench bench(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)),
                state.range(2) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        OPCHANDLE handle = 0;
        IOPCItemMgt *group = bench.NewGroup(&handle);
        state.ResumeTiming();
        if (!bench.AddAll(group)) {
            state.SkipWithError("AddItems failed");
        }
        state.PauseTiming();
        group->Release();
        bench.server->RemoveGroup(handle, FALSE);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Seconds per item; the console prints it with its unit prefix.
    state.counters["per_item"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(AddItems)
    ->ArgNames({"items", "devices", "shuffled"})
    ->Args({10000, 1, 0})
    ->Args({100000, 1, 0})
    ->Args({10000, 1, 1})
    ->Args({100000, 1, 1})
    ->Args({1000000, 1, 0})
    ->Args({100000, 20, 0})
    ->Args({100000, 1000, 0})
    ->Unit(benchmark::kMillisecond);

void CacheRead(benchmark::State &state)
{
    Bench bench(static_cast<size_t>(state.range(0)));
    OPCHANDLE handle = 0;
    IOPCItemMgt *group = bench.NewGroup(&handle);
    std::vector<OPCHANDLE> handles;
    bench.AddAll(group, &handles);
    IOPCSyncIO *io = nullptr;
    group->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void **>(&io));
    for (auto _ : state) {
        OPCITEMSTATE *states = nullptr;
        HRESULT *errors = nullptr;
        if (io->Read(OPC_DS_CACHE, static_cast<DWORD>(handles.size()), handles.data(), &states,
                     &errors) != S_OK) {
            state.SkipWithError("Read failed");
        }
        for (size_t i = 0; states != nullptr && i < handles.size(); ++i) {
            VariantClear(&states[i].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
    io->Release();
    group->Release();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CacheRead)->Arg(10000)->Unit(benchmark::kMillisecond);

void MemoryPerItem(benchmark::State &state)
{
    Bench bench(static_cast<size_t>(state.range(0)));
    double perItem = 0;
    for (auto _ : state) {
        OPCHANDLE handle = 0;
        IOPCItemMgt *group = bench.NewGroup(&handle);
        size_t before = mallinfo2().uordblks;
        bench.AddAll(group);
        size_t after = mallinfo2().uordblks;
        perItem = static_cast<double>(after - before) / static_cast<double>(state.range(0));
        group->Release();
        bench.server->RemoveGroup(handle, FALSE);
    }
    state.counters["bytes_per_item"] = perItem;
}
BENCHMARK(MemoryPerItem)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenlor
