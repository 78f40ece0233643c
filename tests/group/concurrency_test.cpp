// Several client threads on one server, on one shared group and on servers
// of their own at once. Run under ThreadSanitizer in CI (label threaded):
// a data race, a deadlock or a leak fails it there.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "com/module_lock.h"
#include "group/group.h"
#include "group/item_enum.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::As;
using testing::Def;

// The values and handles below depend on these sizes. The written value, thread * 100 + round,
// reaches 339 and must fit a SHORT, and fewer than 500 rounds keep the two client handle ranges of
// each thread apart.
constexpr int kThreads = 4;
constexpr int kRounds = 40;

// The tags belong to the document and not to a server, so threads on separate servers still meet
// on the same tags. The document is finished before the first thread starts, and the tests add
// nothing to it afterwards.
class ConcurrencyTest : public ::testing::Test {
protected:
    ConcurrencyTest()
    {
        ODevice *sim = document.AddDevice(u"Sim");
        document.AddTag(sim, u"In", kRegInput, 0, VT_I2);
        document.AddTag(sim, u"Out", kRegOutput, 1, VT_I2);
        document.AddTag(sim, u"Flag", kCoilOutput, 2, VT_BOOL);
        document.Resolve();
    }

    // One client's round on `server`: a group of its own with items, reads,
    // writes, state and name changes, enumeration, then removal. Failures
    // count in `errors`.
    static void Round(IOPCServer *server, int thread, int round, std::atomic<int> &errors)
    {
        // A failed step is counted and the round goes on, so that cleanup still runs. The counter
        // is atomic because every thread adds to it; the test reads it after the joins.
        auto expect = [&errors](bool ok) {
            if (!ok) {
                errors.fetch_add(1);
            }
        };
        Ref<IOPCItemMgt> items;
        OPCHANDLE handle = 0;
        // No name is given, so rounds on the shared server do not compete for one here. The group
        // is active at a rate of 10, so its update thread works alongside the calls below.
        expect(AddGroup(server, nullptr, items, &handle, TRUE, 10) == S_OK);
        if (!items) {
            return;
        }
        OPCITEMDEF defs[] = {Def(u"Sim.In", 1), Def(u"Sim.Out", 2), Def(u"Sim.Flag", 3)};
        OPCITEMRESULT *results = nullptr;
        HRESULT *itemErrors = nullptr;
        expect(items->AddItems(3, defs, &results, &itemErrors) == S_OK);
        OPCHANDLE handles[3] = {results[0].hServer, results[1].hServer, results[2].hServer};
        CoTaskMemFree(results);
        CoTaskMemFree(itemErrors);

        Ref<IOPCSyncIO> io = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
        for (OPCDATASOURCE source : {OPC_DS_CACHE, OPC_DS_DEVICE}) {
            OPCITEMSTATE *states = nullptr;
            expect(io->Read(source, 3, handles, &states, &itemErrors) == S_OK);
            for (int i = 0; states != nullptr && i < 3; ++i) {
                // Each value may own memory of its own and is cleared before the array that holds
                // it is freed.
                VariantClear(&states[i].vDataValue);
            }
            CoTaskMemFree(states);
            CoTaskMemFree(itemErrors);
        }
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I2;
        // Each thread and round writes a different number, for example 217 for thread 2 in round
        // 17. All of them go to one tag, so the test cannot expect to read its own value back and
        // does not try.
        value.iVal = static_cast<SHORT>(thread * 100 + round);
        expect(io->Write(1, &handles[1], &value, &itemErrors) == S_OK);
        CoTaskMemFree(itemErrors);

        Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
        // Even rounds stop the group and odd ones leave it running, while the rate moves from 10
        // to 49.
        BOOL active = round % 2;
        DWORD rate = 10 + round;
        state->SetState(&rate, nullptr, &active, nullptr, nullptr, nullptr, nullptr);
        // The name, such as T2R17, is unique among the groups alive on the shared server, so both
        // the renaming and the lookup must succeed while other threads rename theirs.
        std::u16string name = u"T";
        name += ToUtf16(std::to_string(thread));
        name += u"R";
        name += ToUtf16(std::to_string(round));
        expect(state->SetName(ToOle(name.c_str())) == S_OK);
        Ref<IUnknown> found;
        expect(server->GetGroupByName(ToOle(name.c_str()), IID_IUnknown, found.OutUnknown()) ==
               S_OK);

        OPCSERVERSTATUS *status = nullptr;
        expect(server->GetStatus(&status) == S_OK);
        // The vendor string is a separate allocation reached through the structure, so it goes
        // first.
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);

        Ref<IEnumOPCItemAttributes> e;
        expect(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()) == S_OK);
        OPCITEMATTRIBUTES *attributes = nullptr;
        ULONG fetched = 0;
        // Eight are asked for and the group has three items, so only the number fetched says how
        // many entries to clear.
        e->Next(8, &attributes, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            ClearItemAttributes(attributes[i]);
        }
        CoTaskMemFree(attributes);

        expect(items->RemoveItems(3, handles, &itemErrors) == S_OK);
        CoTaskMemFree(itemErrors);
        // The local references, the looked-up one among them, last until the function returns, so
        // the group outlives its removal from the server for a moment.
        expect(server->RemoveGroup(handle, FALSE) == S_OK);
    }

    testing::TestDocument document;
};

// Each thread alternates between the shared server and one of its own, so the locks of one server
// and the state common to all servers are both contended. In the end no group may be left and the
// module count must be back where it began.
TEST_F(ConcurrencyTest, ClientsOnOneServerAndOnTheirOwn)
{
    int32_t before = ModuleLockCount();
    Ref<IOPCServer> shared = testing::MakeServer();
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it; the rest is captured by
        // reference and outlives the threads, which are joined below. Each thread's own server is
        // released when its function ends, so before the count is compared.
        threads.emplace_back([&, t] {
            Ref<IOPCServer> own;
            OServer::Create(nullptr, IID_IOPCServer, own.OutVoid());
            for (int r = 0; r < kRounds; ++r) {
                Round(shared.get(), t, r, errors);
                Round(own.get(), t, r, errors);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(static_cast<OServer *>(shared.get())->GroupCount(), 0u);
    shared.Reset();
    EXPECT_EQ(ModuleLockCount(), before);
}

// The threads keep working on the group while the test gives up its references, removes the group
// and lets the server go. Every counted call must still succeed, since each thread's reference
// keeps the group usable.
TEST_F(ConcurrencyTest, ClientsShareOneGroupWhileItIsReleased)
{
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    OPCHANDLE groupHandle = 0;
    ASSERT_EQ(AddGroup(server.get(), u"Shared", items, &groupHandle, TRUE, 10), S_OK);
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread holds its own reference; the test lets go of its own.
        IOPCItemMgt *mine = items.get();
        // Taken here and not inside the thread, which might start only after the test has released
        // the group.
        mine->AddRef();
        threads.emplace_back([&errors, mine, t] {
            Ref<IOPCItemMgt> group(mine);
            Ref<IOPCSyncIO> io = As<IOPCSyncIO>(group, IID_IOPCSyncIO);
            for (int r = 0; r < kRounds; ++r) {
                // In round 5 thread 2 uses client handles 2005 and 2505, so no two threads add the
                // same one.
                OPCITEMDEF defs[] = {Def(u"Sim.In", OPCHANDLE(t * 1000 + r)),
                                     Def(u"Sim.Out", OPCHANDLE(t * 1000 + r + 500))};
                OPCITEMRESULT *results = nullptr;
                HRESULT *itemErrors = nullptr;
                if (group->AddItems(2, defs, &results, &itemErrors) != S_OK) {
                    errors.fetch_add(1);
                    continue;
                }
                OPCHANDLE handles[2] = {results[0].hServer, results[1].hServer};
                CoTaskMemFree(results);
                CoTaskMemFree(itemErrors);
                // Another thread's client handle: displaces that item.
                OPCHANDLE clients[1] = {OPCHANDLE(((t + 1) % kThreads) * 1000 + r)};
                group->SetClientHandles(1, handles, clients, &itemErrors);
                CoTaskMemFree(itemErrors);
                VARIANT value;
                VariantInit(&value);
                value.vt = VT_I2;
                value.iVal = 7;
                if (io->Write(1, &handles[1], &value, &itemErrors) != S_OK) {
                    errors.fetch_add(1);
                }
                CoTaskMemFree(itemErrors);
                OPCITEMSTATE *states = nullptr;
                if (io->Read(OPC_DS_CACHE, 2, handles, &states, &itemErrors) == S_OK) {
                    VariantClear(&states[0].vDataValue);
                    VariantClear(&states[1].vDataValue);
                }
                CoTaskMemFree(states);
                CoTaskMemFree(itemErrors);
                Ref<IEnumOPCItemAttributes> e;
                group->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown());
                OPCITEMATTRIBUTES *attributes = nullptr;
                ULONG fetched = 0;
                // With two items for each of four threads, 1000 is far more than the group holds,
                // and one call fetches them all.
                e->Next(1000, &attributes, &fetched);
                for (ULONG i = 0; i < fetched; ++i) {
                    ClearItemAttributes(attributes[i]);
                }
                CoTaskMemFree(attributes);
                // Must succeed even if another thread has meanwhile taken the first item's client
                // handle.
                if (group->RemoveItems(2, handles, &itemErrors) != S_OK) {
                    errors.fetch_add(1);
                }
                CoTaskMemFree(itemErrors);
            }
        });
    }
    // The threads may be anywhere in their rounds at this point; whichever finishes last gives
    // back the last client reference.
    items.Reset();
    ASSERT_EQ(server->RemoveGroup(groupHandle, FALSE), S_OK);
    server.Reset();
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(errors.load(), 0);
}

} // namespace
} // namespace quenlor
