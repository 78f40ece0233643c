// Subscriptions, measured through the published interfaces:
//  - UpdateCycle: the processor time of one update cycle of a group with
//    10 000 active items on a simulated device, deadband 0, one callback
//    sink (poll, change detection and delivery; goal under 2 ms). The group
//    runs at 10 ms; the time of an iteration is the process's processor time
//    from one OnDataChange to the next, while the benchmark's own thread
//    only waits.
//  - IdleServer: 100 active groups at 100 ms on simulated devices, no client
//    call; the processor time of the process over the wall time, as the
//    counter cpu_percent (goal under 2% of one core).
//  - SlaveChangeToOnDataChange: from a holding register's change at a
//    libmodbus slave on a pseudo-terminal to the OnDataChange that carries
//    it, at 10 ms (goal under two update periods plus the wire time); the
//    worst case as the counter max_ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/text.h"
#include "group/group.h"
#include "server/server.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using Wall = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts deliveries and remembers the first item's value of the last one;
// the benchmark thread waits on it.
class CountingSink final : public IOPCDataCallback {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IOPCDataCallback)) {
            *ppv = static_cast<IOPCDataCallback *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the benchmark's stack and outlives every group.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }

    STDMETHOD(OnDataChange)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE *, VARIANT *pvValues, WORD *,
     FILETIME *, HRESULT *) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++deliveries_;
        lastCount_ = dwCount;
        if (dwCount > 0 && pvValues[0].vt == VT_I2) {
            lastValue_ = pvValues[0].iVal;
            if (lastValue_ == awaited_) {
                arrived_ = Wall::now();
                awaited_ = -1;
            }
        }
        changed_.notify_all();
        return S_OK;
    }
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE *, VARIANT *, WORD *, FILETIME *,
     HRESULT *) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE *, HRESULT *) override
    {
        return S_OK;
    }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

    // Waits (bounded) for the delivery after number `after`; its number, or
    // 0 on timeout. `count` gets its item count.
    long WaitForDeliveryAfter(long after, DWORD &count)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, std::chrono::seconds(5),
                               [&] { return deliveries_ > after; })) {
            return 0;
        }
        count = lastCount_;
        return deliveries_;
    }
    long Deliveries()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return deliveries_;
    }
    void Await(SHORT value)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        awaited_ = value;
    }
    // When the awaited value arrived, or nothing after 5 s.
    bool WaitForAwaited(Wall::time_point &when)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, std::chrono::seconds(5), [&] { return awaited_ == -1; })) {
            return false;
        }
        when = arrived_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long deliveries_ = 0;
    DWORD lastCount_ = 0;
    int lastValue_ = 0;
    int awaited_ = -1;
    Wall::time_point arrived_;
};

struct Subscriber {
    Subscriber() { OServer::Create(nullptr, IID_IOPCServer, reinterpret_cast<void **>(&server)); }
    ~Subscriber()
    {
        for (IOPCItemMgt *group : groups) {
            group->Release();
        }
        server->Release();
    }

    // An active group at `rate` with `ids` and the sink advised; false if a
    // call failed.
    bool AddGroup(DWORD rate, std::vector<std::u16string> ids, IOPCDataCallback *sink)
    {
        IOPCItemMgt *group = nullptr;
        OPCHANDLE handle = 0;
        if (server->AddGroup(nullptr, TRUE, rate, 1, nullptr, nullptr, 0, &handle, nullptr,
                             IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN *>(&group)) != S_OK) {
            return false;
        }
        groups.push_back(group);
        std::vector<OPCITEMDEF> defs(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szItemID = ToOle(ids[i].data());
            defs[i].bActive = TRUE;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = defs.empty() ? S_OK
                                  : group->AddItems(static_cast<DWORD>(defs.size()), defs.data(),
                                                    &results, &errors);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        if (hr != S_OK || sink == nullptr) {
            return hr == S_OK;
        }
        IConnectionPointContainer *container = nullptr;
        IConnectionPoint *point = nullptr;
        DWORD cookie = 0;
        bool ok = group->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void **>(&container)) == S_OK &&
                  container->FindConnectionPoint(IID_IOPCDataCallback, &point) == S_OK &&
                  point->Advise(sink, &cookie) == S_OK;
        if (point != nullptr) {
            point->Release();
        }
        if (container != nullptr) {
            container->Release();
        }
        return ok;
    }

    IOPCServer *server = nullptr;
    std::vector<IOPCItemMgt *> groups;
};

// `count` simulated input registers of one device, named Sim.T<n>.
std::vector<std::u16string> SimulatedTags(testing::TestDocument &document, size_t count,
                                          const std::u16string &device)
{
    ODevice *sim = document.AddDevice(device);
    std::vector<std::u16string> ids;
    for (size_t i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 misreads "literal + string" as an
        // overlapping copy.
        std::u16string name(u"T");
        name.append(ToUtf16(std::to_string(i)));
        document.AddTag(sim, name, kRegInput, static_cast<uint16_t>(i), VT_I2)->simKind = kSimRamp;
        std::u16string id(device);
        id.append(u".").append(name);
        ids.push_back(std::move(id));
    }
    return ids;
}

void UpdateCycle(benchmark::State &state)
{
    testing::TestDocument document;
    std::vector<std::u16string> ids =
        SimulatedTags(document, static_cast<size_t>(state.range(0)), u"Sim");
    document.Resolve();
    CountingSink sink;
    {
        Subscriber subscriber;
        if (!subscriber.AddGroup(10, ids, &sink)) {
            state.SkipWithError("the group could not be set up");
            return;
        }
        DWORD count = 0;
        long seen = sink.WaitForDeliveryAfter(0, count);
        double cpu = ProcessCpuSeconds();
        for (auto _ : state) {
            long next = sink.WaitForDeliveryAfter(seen, count);
            double now = ProcessCpuSeconds();
            if (next == 0 || count != ids.size()) {
                state.SkipWithError("a cycle did not deliver every item");
                break;
            }
            // Deliveries that came together while this thread was woken
            // share the time.
            state.SetIterationTime((now - cpu) / static_cast<double>(next - seen));
            seen = next;
            cpu = now;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(UpdateCycle)->Arg(10000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void IdleServer(benchmark::State &state)
{
    const size_t groups = 100;
    const size_t itemsPerGroup = static_cast<size_t>(state.range(0));
    testing::TestDocument document;
    std::vector<std::vector<std::u16string>> ids;
    for (size_t d = 0; d < 10; ++d) {
        ids.push_back(SimulatedTags(document, itemsPerGroup,
                                    std::u16string(u"Sim").append(ToUtf16(std::to_string(d)))));
    }
    document.Resolve();
    CountingSink sink;
    Subscriber subscriber;
    for (size_t g = 0; g < groups; ++g) {
        if (!subscriber.AddGroup(100, ids[g % ids.size()], itemsPerGroup > 0 ? &sink : nullptr)) {
            state.SkipWithError("a group could not be set up");
            return;
        }
    }
    double percent = 0;
    for (auto _ : state) {
        Wall::time_point start = Wall::now();
        double cpu = ProcessCpuSeconds();
        // The benchmark's thread sleeps: the process's time is the server's.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double used = ProcessCpuSeconds() - cpu;
        double wall = std::chrono::duration<double>(Wall::now() - start).count();
        percent = 100.0 * used / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = percent;
    state.counters["deliveries"] = static_cast<double>(sink.Deliveries());
}
BENCHMARK(IdleServer)
    ->Arg(0)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void SlaveChangeToOnDataChange(benchmark::State &state)
{
    testing::TempRegistry registry;
    testing::PtyPair pty;
    testing::ModbusSlave slave(pty.MasterFd());
    testing::TestDocument document;
    ODevice *plc = document.AddDevice(u"Plc", false);
    document.AttachPort(plc, 4, pty.SlavePath(), 100);
    document.AddTag(plc, u"Level", kRegOutput, 0, VT_I2);
    document.Resolve();
    if (!pty.Ok() || !slave.Start()) {
        state.SkipWithError("no slave");
        return;
    }
    CountingSink sink;
    double worst = 0;
    {
        Subscriber subscriber;
        if (!subscriber.AddGroup(10, {u"Plc.Level"}, &sink)) {
            state.SkipWithError("the group could not be set up");
            return;
        }
        SHORT value = 1;
        for (auto _ : state) {
            value = static_cast<SHORT>(value % 30000 + 1);
            sink.Await(value);
            Wall::time_point changed = Wall::now();
            slave.SetHolding(0, static_cast<uint16_t>(value));
            Wall::time_point arrived;
            if (!sink.WaitForAwaited(arrived)) {
                state.SkipWithError("the change never arrived");
                break;
            }
            double seconds = std::chrono::duration<double>(arrived - changed).count();
            worst = std::max(worst, seconds);
            state.SetIterationTime(seconds);
        }
    }
    slave.Stop();
    state.counters["max_ms"] = worst * 1000.0;
}
BENCHMARK(SlaveChangeToOnDataChange)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenlor
