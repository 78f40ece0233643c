// Subscriptions and asynchronous I/O under load, for ThreadSanitizer (label
// threaded) and LeakSanitizer: several groups at 10 ms on shared devices (a
// simulated one and a libmodbus slave behind a pseudo-terminal) while client
// threads add and remove items, change states, advise and unadvise sinks,
// submit and cancel asynchronous requests, and hand groups to sinks that
// release them from inside their callbacks. A bounded run; a watchdog ends
// the process on a deadlock instead of letting it hang; at the end every
// object is gone and the module lock count is back to zero.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "com/clipboard_formats.h"
#include "com/module_lock.h"
#include "common/com_api.h"
#include "group/group.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/recording_sinks.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"
#include "tests/fixtures/test_values.h"

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::CallbackRecord;
using testing::As;
using testing::Def;
using testing::MakeI2;
using testing::RecordingAdviseSink;
using testing::RecordingDataCallback;
using testing::StreamFormat;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::milliseconds(3000);
// Far beyond what the run takes even under ThreadSanitizer on a loaded
// machine, and well inside the test's own timeout.
constexpr auto kWatchdogTime = std::chrono::seconds(60);
constexpr int kClientThreads = 4;
constexpr int kSharedGroups = 4;

const char16_t *const kItemIds[] = {u"Sim.Ramp",  u"Sim.Wave",  u"Sim.Out",  u"Sim.Flag",
                                    u"Plc.Hold0", u"Plc.Hold1", u"Plc.Coil0"};
constexpr size_t kItemIdCount = sizeof kItemIds / sizeof kItemIds[0];

// Calls that must not fail, counted; the first few are printed.
std::atomic<int> unexpected{0};
// Groups whose last reference went inside a callback, and sinks that
// unadvised themselves there: the run must have done both.
std::atomic<int> releasedInside{0};
std::atomic<int> unadvisedInside{0};

void Expect(bool ok, const char *what)
{
    if (!ok && unexpected.fetch_add(1) < 10) {
        std::fprintf(stderr, "unexpected result: %s\n", what);
    }
}

// What a sink does from inside its notifications, beyond recording them;
// whatever it still holds when the run ends, Finish lets go.
class Behaviour {
public:
    enum Kind {
        Record,       // records what arrives, nothing more
        ReleaseGroup, // holds a group's last reference and releases it when first called
        UnadviseSelf, // unadvises itself from its connection point when first called
        Meddle,       // calls back into its group from the delivering thread
    };

    explicit Behaviour(Kind kind) : kind_(kind) {}

    // The group this sink holds (ReleaseGroup) or calls (Meddle), with a
    // reference that the behaviour owns from now on.
    void Hold(IOPCAsyncIO2 *group) { held_.store(group); }
    // The connection to end from inside (UnadviseSelf); owns the point.
    void Attach(IConnectionPoint *point, DWORD cookie)
    {
        cookie_.store(cookie);
        point_.store(point);
    }
    // True once the sink has let go of its group or its connection.
    bool Done() const { return held_.load() == nullptr && point_.load() == nullptr; }

    void Called()
    {
        switch (kind_) {
        case Record:
            break;
        case ReleaseGroup:
            if (IOPCAsyncIO2 *group = held_.exchange(nullptr)) {
                if (group->Release() == 0) {
                    releasedInside.fetch_add(1);
                }
            }
            break;
        case UnadviseSelf:
            if (IConnectionPoint *point = point_.exchange(nullptr)) {
                Expect(point->Unadvise(cookie_.load()) == S_OK, "Unadvise from inside");
                unadvisedInside.fetch_add(1);
                point->Release();
            }
            break;
        case Meddle:
            if (IOPCAsyncIO2 *group = held_.load()) {
                // Held until Finish, so the group is alive here.
                BOOL enabled = FALSE;
                Expect(group->GetEnable(&enabled) == S_OK, "GetEnable from inside");
                Expect(group->SetEnable(TRUE) == S_OK, "SetEnable from inside");
                Ref<IOPCGroupStateMgt> state;
                if (group->QueryInterface(IID_IOPCGroupStateMgt, state.OutVoid()) == S_OK) {
                    BOOL active = TRUE;
                    // Its result is the activation's delivery (see ChangeState).
                    DWORD revised = 0;
                    state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
                    Expect(revised >= kMinimumUpdateRate, "SetState from inside");
                }
            }
            break;
        }
    }

    // The end of the run.
    void Finish()
    {
        if (IOPCAsyncIO2 *group = held_.exchange(nullptr)) {
            group->Release();
        }
        if (IConnectionPoint *point = point_.exchange(nullptr)) {
            HRESULT hr = point->Unadvise(cookie_.load());
            Expect(hr == S_OK || hr == CONNECT_E_NOCONNECTION, "Unadvise at the end");
            point->Release();
        }
    }

private:
    const Kind kind_;
    std::atomic<IOPCAsyncIO2 *> held_{nullptr};
    std::atomic<IConnectionPoint *> point_{nullptr};
    std::atomic<DWORD> cookie_{0};
};

// Every sink made during the run, with one reference each, for the end.
class SinkRegistry {
public:
    struct Callback {
        RecordingDataCallback *sink;
        std::shared_ptr<Behaviour> behaviour;
    };

    Callback MakeCallback(Behaviour::Kind kind)
    {
        auto behaviour = std::make_shared<Behaviour>(kind);
        auto *sink = new RecordingDataCallback();
        sink->SetDuring([behaviour](const CallbackRecord &) { behaviour->Called(); });
        std::lock_guard<std::mutex> hold(mutex_);
        callbacks_.push_back({sink, behaviour});
        return callbacks_.back();
    }
    RecordingAdviseSink *MakeAdviseSink()
    {
        auto *sink = new RecordingAdviseSink();
        std::lock_guard<std::mutex> hold(mutex_);
        adviseSinks_.push_back(sink);
        return sink;
    }

    // A sink's records, counted and dropped once it is unadvised, so that
    // the run's memory stays bounded.
    template <class Sink> void Drop(Sink *sink)
    {
        calls_.fetch_add(static_cast<long>(sink->Count()));
        sink->Clear();
    }

    // Finishes every behaviour; the calls that all sinks received.
    long FinishAll()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        long calls = calls_.load();
        for (Callback &c : callbacks_) {
            c.behaviour->Finish();
            calls += static_cast<long>(c.sink->Count());
        }
        for (RecordingAdviseSink *sink : adviseSinks_) {
            calls += static_cast<long>(sink->Count());
        }
        return calls;
    }
    // Sinks that someone besides this registry still references.
    int CountHeldElsewhere()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        int held = 0;
        for (Callback &c : callbacks_) {
            held += c.sink->References() != 1;
        }
        for (RecordingAdviseSink *sink : adviseSinks_) {
            held += sink->References() != 1;
        }
        return held;
    }
    size_t Made()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return callbacks_.size() + adviseSinks_.size();
    }
    ~SinkRegistry()
    {
        for (Callback &c : callbacks_) {
            c.sink->Release();
        }
        for (RecordingAdviseSink *sink : adviseSinks_) {
            sink->Release();
        }
    }

private:
    std::mutex mutex_;
    std::atomic<long> calls_{0};
    std::vector<Callback> callbacks_;
    std::vector<RecordingAdviseSink *> adviseSinks_;
};

// Ends the process when the run does not finish in time: a deadlock fails
// the test rather than hanging it.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> hold(mutex_);
              if (!changed_.wait_for(hold, kWatchdogTime, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the stress run did not end; deadlock\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// One client thread's view of one shared group: the items it added and the
// sinks and connections it advised.
struct GroupView {
    IOPCItemMgt *items = nullptr; // not owned
    std::vector<OPCHANDLE> handles;
    std::vector<std::pair<DWORD, RecordingDataCallback *>> cookies;
    std::vector<std::pair<DWORD, RecordingAdviseSink *>> connections;
};

// At most this many sinks and connections of one thread on one group at a
// time, and one group of its own handed to a sink: the load stays bounded.
constexpr size_t kMostPerView = 3;

// A thread's sinks that act once from inside a callback, until they have.
struct OneShots {
    std::shared_ptr<Behaviour> releasing;
    std::shared_ptr<Behaviour> unadvising;
};

class SubscriptionStressTest : public ::testing::Test {
protected:
    SubscriptionStressTest()
    {
        testing::RegisterStreamFormats();

        ODevice *sim = document.AddDevice(u"Sim");
        document.AddTag(sim, u"Ramp", kRegInput, 0, VT_I2)->simKind = kSimRamp;
        document.AddTag(sim, u"Wave", kRegInput, 1, VT_R8)->simKind = kSimSine;
        document.AddTag(sim, u"Out", kRegOutput, 2, VT_I2);
        document.AddTag(sim, u"Flag", kCoilOutput, 3, VT_BOOL);
        EXPECT_TRUE(pty.Ok());
        ODevice *plc = document.AddDevice(u"Plc", false);
        document.AttachPort(plc, 6, pty.SlavePath(), 50);
        document.AddTag(plc, u"Hold0", kRegOutput, 0, VT_I2);
        document.AddTag(plc, u"Hold1", kRegOutput, 1, VT_I2);
        document.AddTag(plc, u"Coil0", kCoilOutput, 0, VT_BOOL);
        document.Resolve();
    }

    // One client thread until `end`.
    void Client(int index, Clock::time_point end)
    {
        std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
        auto pick = [&random](size_t n) {
            return std::uniform_int_distribution<size_t>(0, n - 1)(random);
        };
        std::vector<GroupView> views(shared.size());
        for (size_t g = 0; g < shared.size(); ++g) {
            views[g].items = shared[g].get();
        }
        OneShots oneShots;
        while (Clock::now() < end) {
            GroupView &view = views[pick(views.size())];
            switch (pick(12)) {
            case 0:
                AddSome(view, pick);
                break;
            case 1:
                RemoveOne(view, pick);
                break;
            case 2:
                ToggleItems(view, pick);
                break;
            case 3:
                ChangeState(view, pick);
                break;
            case 4:
                AdviseOrUnadvise(view, pick);
                break;
            case 5:
                DataAdviseOrUnadvise(view, pick);
                break;
            case 6:
            case 7:
                AsyncVersion2(view, pick);
                break;
            case 8:
                AsyncVersion1(view, pick);
                break;
            case 9:
                ToggleEnable(view, pick);
                break;
            case 10:
                GroupReleasedByItsSink(index, pick, oneShots.releasing);
                break;
            case 11:
                SelfUnadvisingSink(view, oneShots.unadvising);
                break;
            }
        }
        for (GroupView &view : views) {
            EndView(view);
        }
    }

    template <class Pick> void AddSome(GroupView &view, Pick &pick)
    {
        if (view.handles.size() > 12) {
            return;
        }
        std::vector<OPCITEMDEF> defs;
        for (size_t n = 1 + pick(3); n > 0; --n) {
            defs.push_back(Def(kItemIds[pick(kItemIdCount)], static_cast<OPCHANDLE>(pick(1000)),
                               pick(3) == 0 ? VT_R8 : VT_EMPTY, pick(4) != 0));
        }
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr =
            view.items->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
        Expect(hr == S_OK, "AddItems");
        for (size_t i = 0; hr == S_OK && i < defs.size(); ++i) {
            view.handles.push_back(results[i].hServer);
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }

    template <class Pick> void RemoveOne(GroupView &view, Pick &pick)
    {
        if (view.handles.empty()) {
            return;
        }
        size_t at = pick(view.handles.size());
        HRESULT *errors = nullptr;
        Expect(view.items->RemoveItems(1, &view.handles[at], &errors) == S_OK, "RemoveItems");
        CoTaskMemFree(errors);
        view.handles.erase(view.handles.begin() + static_cast<std::ptrdiff_t>(at));
    }

    template <class Pick> void ToggleItems(GroupView &view, Pick &pick)
    {
        if (view.handles.empty()) {
            return;
        }
        HRESULT *errors = nullptr;
        Expect(view.items->SetActiveState(static_cast<DWORD>(view.handles.size()),
                                          view.handles.data(), pick(2) == 0, &errors) == S_OK,
               "SetActiveState");
        CoTaskMemFree(errors);
    }

    template <class Pick> void ChangeState(GroupView &view, Pick &pick)
    {
        Ref<IOPCGroupStateMgt> state;
        if (view.items->QueryInterface(IID_IOPCGroupStateMgt, state.OutVoid()) != S_OK) {
            return Expect(false, "QueryInterface IOPCGroupStateMgt");
        }
        BOOL active = pick(4) != 0;
        DWORD rate = 10;
        FLOAT deadband = pick(2) == 0 ? 0.0f : 5.0f;
        DWORD revised = 0;
        // An activation answers with the result of the delivery it makes,
        // which depends on the connections of the moment; that result has
        // tests of its own. Here the state must simply take.
        state->SetState(&rate, &revised, &active, nullptr, &deadband, nullptr, nullptr);
        Expect(revised == rate, "SetState's revised rate");
    }

    template <class Pick> void AdviseOrUnadvise(GroupView &view, Pick &pick)
    {
        Ref<IConnectionPoint> point = PointOf(view.items);
        if (!point) {
            return;
        }
        if (!view.cookies.empty() && (view.cookies.size() >= kMostPerView || pick(2) == 0)) {
            Expect(point->Unadvise(view.cookies.back().first) == S_OK, "Unadvise");
            sinks.Drop(view.cookies.back().second);
            view.cookies.pop_back();
            return;
        }
        const bool meddle = pick(3) == 0;
        SinkRegistry::Callback made =
            sinks.MakeCallback(meddle ? Behaviour::Meddle : Behaviour::Record);
        Ref<IOPCAsyncIO2> async;
        if (meddle && view.items->QueryInterface(IID_IOPCAsyncIO2, async.OutVoid()) == S_OK) {
            made.behaviour->Hold(async.Detach());
        }
        DWORD cookie = 0;
        Expect(point->Advise(made.sink, &cookie) == S_OK, "Advise");
        if (cookie != 0) {
            view.cookies.emplace_back(cookie, made.sink);
        }
    }

    template <class Pick> void DataAdviseOrUnadvise(GroupView &view, Pick &pick)
    {
        Ref<IDataObject> data;
        if (view.items->QueryInterface(IID_IDataObject, data.OutVoid()) != S_OK) {
            return Expect(false, "QueryInterface IDataObject");
        }
        if (!view.connections.empty() &&
            (view.connections.size() >= kMostPerView || pick(2) == 0)) {
            Expect(data->DUnadvise(view.connections.back().first) == S_OK, "DUnadvise");
            sinks.Drop(view.connections.back().second);
            view.connections.pop_back();
            return;
        }
        UINT formats[] = {cfData, cfDataTime, cfWriteComplete};
        FORMATETC format = StreamFormat(formats[pick(3)]);
        RecordingAdviseSink *sink = sinks.MakeAdviseSink();
        DWORD connection = 0;
        Expect(data->DAdvise(&format, 0, sink, &connection) == S_OK, "DAdvise");
        if (connection != 0) {
            view.connections.emplace_back(connection, sink);
        }
    }

    template <class Pick> void AsyncVersion2(GroupView &view, Pick &pick)
    {
        Ref<IOPCAsyncIO2> async;
        if (view.items->QueryInterface(IID_IOPCAsyncIO2, async.OutVoid()) != S_OK) {
            return Expect(false, "QueryInterface IOPCAsyncIO2");
        }
        DWORD cancelId = 0;
        HRESULT *errors = nullptr;
        std::vector<OPCHANDLE> handles = view.handles;
        if (handles.empty()) {
            handles.push_back(0); // designates nothing: the request ends there
        }
        DWORD count = static_cast<DWORD>(handles.size());
        DWORD transaction = static_cast<DWORD>(1 + pick(1000));
        HRESULT hr = S_OK;
        switch (pick(3)) {
        case 0:
            hr = async->Read(count, handles.data(), transaction, &cancelId, &errors);
            break;
        case 1: {
            std::vector<VARIANT> values(count, MakeI2(static_cast<SHORT>(pick(100))));
            hr =
                async->Write(count, handles.data(), values.data(), transaction, &cancelId, &errors);
            break;
        }
        case 2:
            hr = async->Refresh2(pick(2) == 0 ? OPC_DS_CACHE : OPC_DS_DEVICE, transaction,
                                 &cancelId);
            break;
        }
        Expect(hr == S_OK, "asynchronous call (version 2)");
        CoTaskMemFree(errors);
        if (hr == S_OK && pick(2) == 0) {
            hr = async->Cancel2(cancelId);
            Expect(hr == S_OK || hr == E_FAIL, "Cancel2");
        }
    }

    template <class Pick> void AsyncVersion1(GroupView &view, Pick &pick)
    {
        Ref<IOPCAsyncIO> async;
        if (view.items->QueryInterface(IID_IOPCAsyncIO, async.OutVoid()) != S_OK) {
            return Expect(false, "QueryInterface IOPCAsyncIO");
        }
        DWORD connection =
            view.connections.empty() ? 0 : view.connections[pick(view.connections.size())].first;
        DWORD transaction = 0;
        HRESULT *errors = nullptr;
        HRESULT hr = S_OK;
        if (view.handles.empty() || pick(3) == 0) {
            hr = async->Refresh(connection, OPC_DS_CACHE, &transaction);
        } else if (pick(2) == 0) {
            hr = async->Read(connection, pick(2) == 0 ? OPC_DS_CACHE : OPC_DS_DEVICE,
                             static_cast<DWORD>(view.handles.size()), view.handles.data(),
                             &transaction, &errors);
        } else {
            std::vector<VARIANT> values(view.handles.size(), MakeI2(static_cast<SHORT>(pick(100))));
            hr = async->Write(connection, static_cast<DWORD>(view.handles.size()),
                              view.handles.data(), values.data(), &transaction, &errors);
        }
        Expect(hr == S_OK, "asynchronous call (version 1)");
        Expect(hr != S_OK || transaction >= 2, "version 1 transaction ID");
        CoTaskMemFree(errors);
    }

    template <class Pick> void ToggleEnable(GroupView &view, Pick &pick)
    {
        Ref<IOPCAsyncIO2> async;
        if (view.items->QueryInterface(IID_IOPCAsyncIO2, async.OutVoid()) == S_OK) {
            Expect(async->SetEnable(pick(3) != 0) == S_OK, "SetEnable");
        }
    }

    // A group of its own whose last reference goes to a sink, which
    // releases it from inside its first callback, on the group's own thread.
    template <class Pick>
    void GroupReleasedByItsSink(int index, Pick &pick, std::shared_ptr<Behaviour> &previous)
    {
        if (previous && !previous->Done()) {
            return; // the last one still holds its group
        }
        IOPCServer *server = servers[static_cast<size_t>(index) % servers.size()].get();
        Ref<IOPCItemMgt> items;
        OPCHANDLE handle = 0;
        if (AddGroup(server, nullptr, items, &handle, TRUE, 10) != S_OK) {
            return Expect(false, "AddGroup");
        }
        std::vector<OPCITEMDEF> defs = {Def(kItemIds[pick(kItemIdCount)], 1),
                                        Def(kItemIds[pick(kItemIdCount)], 2)};
        testing::AddAll(items.get(), defs);
        SinkRegistry::Callback made = sinks.MakeCallback(Behaviour::ReleaseGroup);
        Ref<IConnectionPoint> point = PointOf(items.get());
        DWORD cookie = 0;
        if (point) {
            Expect(point->Advise(made.sink, &cookie) == S_OK, "Advise (releasing sink)");
        }
        if (pick(2) == 0) {
            // An asynchronous request under way holds the group too.
            Ref<IOPCAsyncIO2> async;
            DWORD cancelId = 0;
            if (items->QueryInterface(IID_IOPCAsyncIO2, async.OutVoid()) == S_OK) {
                Expect(async->Refresh2(OPC_DS_DEVICE, 9, &cancelId) == S_OK, "Refresh2");
            }
        }
        point.Reset();
        Expect(server->RemoveGroup(handle, FALSE) == S_OK, "RemoveGroup");
        Ref<IOPCAsyncIO2> last;
        if (items->QueryInterface(IID_IOPCAsyncIO2, last.OutVoid()) == S_OK) {
            items.Reset();
            made.behaviour->Hold(last.Detach()); // now the group's only client reference
        }
        previous = made.behaviour;
    }

    // A sink on a shared group that unadvises itself from inside its first
    // callback.
    void SelfUnadvisingSink(GroupView &view, std::shared_ptr<Behaviour> &previous)
    {
        if (previous && !previous->Done()) {
            return;
        }
        Ref<IConnectionPoint> point = PointOf(view.items);
        if (!point) {
            return;
        }
        SinkRegistry::Callback made = sinks.MakeCallback(Behaviour::UnadviseSelf);
        DWORD cookie = 0;
        Expect(point->Advise(made.sink, &cookie) == S_OK, "Advise (self-unadvising sink)");
        if (cookie != 0) {
            made.behaviour->Attach(point.Detach(), cookie);
        }
        previous = made.behaviour;
    }

    void EndView(GroupView &view)
    {
        if (Ref<IConnectionPoint> point = PointOf(view.items)) {
            for (auto &[cookie, sink] : view.cookies) {
                Expect(point->Unadvise(cookie) == S_OK, "Unadvise at the end");
            }
        }
        Ref<IDataObject> data;
        if (view.items->QueryInterface(IID_IDataObject, data.OutVoid()) == S_OK) {
            for (auto &[connection, sink] : view.connections) {
                Expect(data->DUnadvise(connection) == S_OK, "DUnadvise at the end");
            }
        }
        if (!view.handles.empty()) {
            HRESULT *errors = nullptr;
            Expect(view.items->RemoveItems(static_cast<DWORD>(view.handles.size()),
                                           view.handles.data(), &errors) == S_OK,
                   "RemoveItems at the end");
            CoTaskMemFree(errors);
        }
    }

    static Ref<IConnectionPoint> PointOf(IUnknown *group)
    {
        Ref<IConnectionPointContainer> container;
        Ref<IConnectionPoint> point;
        if (group->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()) != S_OK ||
            container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()) != S_OK) {
            Expect(false, "FindConnectionPoint");
            point.Reset();
        }
        return point;
    }

    testing::TempRegistry registry;
    testing::PtyPair pty;
    testing::ModbusSlave slave{pty.MasterFd()};
    testing::TestDocument document;
    SinkRegistry sinks;
    std::vector<Ref<IOPCServer>> servers;
    std::vector<Ref<IOPCItemMgt>> shared;
    std::vector<OPCHANDLE> sharedHandles;
};

TEST_F(SubscriptionStressTest, ClientsAndSinksAtWorkOnSharedDevicesLeaveNothingBehind)
{
    ASSERT_TRUE(slave.Start());
    Watchdog watchdog;
    ASSERT_EQ(ModuleLockCount(), 0);
    for (int s = 0; s < 2; ++s) {
        servers.push_back(testing::MakeServer());
    }
    for (int g = 0; g < kSharedGroups; ++g) {
        Ref<IOPCItemMgt> items;
        OPCHANDLE handle = 0;
        ASSERT_EQ(AddGroup(servers[static_cast<size_t>(g) % servers.size()].get(), nullptr, items,
                           &handle, TRUE, 10),
                  S_OK);
        // Every group polls both devices from the start.
        testing::AddAll(items.get(), {Def(u"Sim.Ramp", 1), Def(u"Plc.Hold0", 2)});
        shared.push_back(std::move(items));
        sharedHandles.push_back(handle);
    }

    const Clock::time_point end = Clock::now() + kRunTime;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClientThreads; ++i) {
        clients.emplace_back([this, i, end] { Client(i, end); });
    }
    for (std::thread &t : clients) {
        t.join();
    }

    long calls = sinks.FinishAll();
    for (size_t g = 0; g < shared.size(); ++g) {
        EXPECT_EQ(servers[g % servers.size()]->RemoveGroup(sharedHandles[g], FALSE), S_OK);
    }
    shared.clear();
    servers.clear();

    // Request threads that are still ending hold the module until they have;
    // a bounded wait for them.
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (ModuleLockCount() != 0 && Clock::now() < limit) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ModuleLockCount(), 0);
    EXPECT_EQ(sinks.CountHeldElsewhere(), 0) << "sinks still referenced by the module";
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(calls, 0) << "no sink was ever called";
    EXPECT_GT(releasedInside.load(), 0) << "no group went from inside a callback";
    EXPECT_GT(unadvisedInside.load(), 0) << "no sink unadvised itself";
    std::printf("%zu sinks made, %ld notifications, %zu requests at the slave, %d groups released "
                "and %d sinks unadvised from inside callbacks\n",
                sinks.Made(), calls, slave.Requests().size(), releasedInside.load(),
                unadvisedInside.load());
    EXPECT_GT(slave.Requests().size(), 0u) << "the slave was never polled";
}

} // namespace
} // namespace quenlor
