// Calls of the server and its groups when memory runs out part-way: each
// call is run with its n-th allocation refused, for every n up to the first
// run that is refused nothing. A call that fails hands back nothing, keeps
// nothing and leaves the group as it was; one that succeeds gives its usual
// results.
//
// Two kinds of memory can run out: the runtime's blocks that cross the
// interface (task memory, BSTRs, SAFEARRAYs), refused by the runtime's
// allocation gate, and the server's own objects, refused by the heap gate
// below. The heap gate is this program's own operator new and refuses only
// on the thread that armed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/opc_common.h"
#include "group/group.h"
#include "group/item_enum.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/starve_runtime.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace {

// Heap allocations this thread may still make; below zero, no limit. At
// zero, every further one is refused.
thread_local long heapAllowance = -1;
thread_local long heapRefused = 0;

} // namespace

void *operator new(std::size_t size)
{
    if (heapAllowance == 0) {
        ++heapRefused;
        throw std::bad_alloc();
    }
    if (heapAllowance > 0) {
        --heapAllowance;
    }
    if (void *block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return ::operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return ::operator new(size, std::nothrow);
}

// These replacements pair operator new with malloc and operator delete with
// free on purpose; GCC sees only a pointer from operator new reaching free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete[](void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::As;
using testing::Def;
using testing::kMostAllocations;
using testing::Starved;
using testing::StarveRuntime;

// As StarveRuntime, with the heap of this thread refusing. `call` runs with the heap
// gate armed and so must check nothing itself (the test framework uses the
// heap); `check` runs after it with the gate disarmed, told the call's
// result and whether an allocation was refused.
void StarveHeap(const std::function<HRESULT()> &call,
                const std::function<void(HRESULT, bool starved)> &check)
{
    for (long n = 0; n < kMostAllocations; ++n) {
        SCOPED_TRACE("heap allocations allowed: " + std::to_string(n));
        heapRefused = 0;
        heapAllowance = n;
        const HRESULT hr = call();
        heapAllowance = -1;
        const bool starved = heapRefused > 0;
        check(hr, starved);
        if (!starved) {
            return;
        }
    }
    ADD_FAILURE() << "still refused after " << kMostAllocations << " allocations";
}

std::u16string Text(const VARIANT &v)
{
    return v.vt == VT_BSTR ? std::u16string(OleView(v.bstrVal)) : u"<not a text>";
}

class OutOfMemoryTest : public ::testing::Test {
protected:
    OutOfMemoryTest()
    {
        sim = document.AddDevice(u"Sim");
        level = document.AddTag(sim, u"Level", kRegInput, 0, VT_I2);
        label = document.AddTag(sim, u"Label", kRegOutput, 4, VT_BSTR, 4);
        flow = document.AddTag(sim, u"Flow", kRegOutput, 8, VT_R4, 2);
        flow->analog = 1;
        flow->analogData->euLow = 0;
        flow->analogData->euHigh = 250;
        pump = document.AddDevice(u"Pump");
        speed = document.AddTag(pump, u"Speed", kRegOutput, 1, VT_I2);
        document.Resolve();
        SetLabel(u"old");
        // Inactive, so that no update cycle allocates while a call is starved.
        EXPECT_EQ(AddGroup(server.get(), u"G", items, nullptr, FALSE), S_OK);
    }

    OGroup &Group() { return *static_cast<OGroup *>(items.get()); }

    void SetLabel(const char16_t *text)
    {
        platform::Lock hold(tagLock);
        VariantClear(&label->value);
        label->value.vt = VT_BSTR;
        label->value.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR *>(text));
    }

    std::u16string Label()
    {
        platform::Lock hold(tagLock);
        return Text(label->value);
    }

    std::vector<OPCHANDLE> Add(std::vector<OPCITEMDEF> defs)
    {
        return testing::AddAll(items.get(), std::move(defs));
    }

    void Remove(std::vector<OPCHANDLE> handles)
    {
        HRESULT *errors = nullptr;
        EXPECT_EQ(items->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors),
                  S_OK);
        CoTaskMemFree(errors);
    }

    // Server handles of the items the group lists, from a new enumerator.
    std::set<OPCHANDLE> Listed()
    {
        Ref<IEnumOPCItemAttributes> e;
        EXPECT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
        std::set<OPCHANDLE> handles;
        OPCITEMATTRIBUTES *records = nullptr;
        ULONG fetched = 0;
        if (e.get() != nullptr && SUCCEEDED(e->Next(100, &records, &fetched))) {
            for (ULONG i = 0; i < fetched; ++i) {
                handles.insert(records[i].hServer);
                ClearItemAttributes(records[i]);
            }
        }
        CoTaskMemFree(records);
        return handles;
    }

    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    ODevice *sim, *pump;
    OModbusTag *level, *label, *flow, *speed;
};

TEST_F(OutOfMemoryTest, ServerCallsHandOutAllOrNothing)
{
    Ref<IOPCCommon> common = As<IOPCCommon>(server, IID_IOPCCommon);
    StarveRuntime([&] {
        OPCSERVERSTATUS *status = nullptr;
        HRESULT hr = server->GetStatus(&status);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(status, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(status->dwGroupCount, 1u);
        EXPECT_NE(status->szVendorInfo, nullptr);
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    });
    StarveRuntime([&] {
        LPWSTR text = nullptr;
        HRESULT hr = common->GetErrorString(E_OUTOFMEMORY, &text);
        // No text to hand out, whatever the reason.
        if (Starved()) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(text, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_FALSE(OleView(text).empty());
        CoTaskMemFree(text);
    });
    StarveRuntime([&] {
        DWORD count = 99;
        LCID *ids = nullptr;
        HRESULT hr = common->QueryAvailableLocaleIDs(&count, &ids);
        // The count is written before the list is made.
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(ids, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(ids[0], 0x800u);
        CoTaskMemFree(ids);
    });
    Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
    StarveRuntime([&] {
        LPWSTR name = nullptr;
        DWORD rate = 0;
        HRESULT hr =
            state->GetState(&rate, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(name, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(OleView(name), u"G");
        CoTaskMemFree(name);
    });
}

// Item management with its result arrays refused: nothing is added and
// nothing is changed.
TEST_F(OutOfMemoryTest, ItemCallsFailWholeWhenTheirResultsCannotBeMade)
{
    std::vector<OPCITEMDEF> defs = {Def(u"Sim.Level", 1), Def(u"Sim.Nothing", 2),
                                    Def(u"Pump.Speed", 3)};
    std::vector<OPCHANDLE> added;
    StarveRuntime(
        [&] {
            OPCITEMRESULT *results = nullptr;
            HRESULT *errors = nullptr;
            HRESULT hr = items->AddItems(3, defs.data(), &results, &errors);
            if (Starved()) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(results, nullptr);
                EXPECT_EQ(errors, nullptr);
                EXPECT_EQ(Group().ItemRecordCount(), 0u);
                return;
            }
            ASSERT_EQ(hr, S_FALSE);
            EXPECT_EQ(errors[0], S_OK);
            EXPECT_EQ(errors[1], OPC_E_UNKNOWNITEMID);
            EXPECT_EQ(errors[2], S_OK);
            added = {results[0].hServer, results[2].hServer};
            CoTaskMemFree(results);
            CoTaskMemFree(errors);
        },
        [&] { EXPECT_EQ(Group().ItemRecordCount(), added.size()); });
    ASSERT_EQ(added.size(), 2u);

    StarveRuntime([&] {
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = items->ValidateItems(3, defs.data(), FALSE, &results, &errors);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(results, nullptr);
            EXPECT_EQ(errors, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_FALSE);
        EXPECT_EQ(results[0].vtCanonicalDataType, VT_I2);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    });

    StarveRuntime([&] {
        HRESULT *errors = nullptr;
        HRESULT hr = items->SetActiveState(2, added.data(), FALSE, &errors);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(errors, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        CoTaskMemFree(errors);
    });
}

// A read or write whose results cannot be made leaves no half-made states;
// a write whose value cannot be taken keeps the cached value.
TEST_F(OutOfMemoryTest, SyncReadsAndWritesFailCleanly)
{
    std::vector<OPCHANDLE> h =
        Add({Def(u"Sim.Label", 1), Def(u"Sim.Level", 2), Def(u"Sim.Flow", 3)});
    ASSERT_EQ(h.size(), 3u);
    Ref<IOPCSyncIO> io = As<IOPCSyncIO>(items, IID_IOPCSyncIO);

    for (OPCDATASOURCE source : {OPC_DS_CACHE, OPC_DS_DEVICE}) {
        SCOPED_TRACE(source == OPC_DS_CACHE ? "cache" : "device");
        StarveRuntime([&] {
            OPCITEMSTATE *states = nullptr;
            HRESULT *errors = nullptr;
            HRESULT hr = io->Read(source, 3, h.data(), &states, &errors);
            if (Starved()) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(states, nullptr);
                EXPECT_EQ(errors, nullptr);
                return;
            }
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(Text(states[0].vDataValue), u"old");
            EXPECT_EQ(states[1].vDataValue.vt, VT_I2);
            for (DWORD i = 0; i < 3; ++i) {
                EXPECT_EQ(errors[i], S_OK);
                VariantClear(&states[i].vDataValue);
            }
            CoTaskMemFree(states);
            CoTaskMemFree(errors);
        });
    }

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR *>(u"new"));
    // An item keeps a copy of the value last written, for delivery: one
    // write first gives it that block, so that each starved run counts only
    // the blocks of its own call.
    HRESULT *first = nullptr;
    ASSERT_EQ(io->Write(1, h.data(), &value, &first), S_OK);
    CoTaskMemFree(first);
    SetLabel(u"old");
    StarveRuntime(
        [&] {
            HRESULT *errors = nullptr;
            HRESULT hr = io->Write(1, h.data(), &value, &errors);
            if (Starved()) {
                if (hr == E_OUTOFMEMORY) {
                    EXPECT_EQ(errors, nullptr);
                } else {
                    EXPECT_EQ(hr, E_FAIL);
                    ASSERT_NE(errors, nullptr);
                    EXPECT_EQ(errors[0], E_OUTOFMEMORY);
                }
                EXPECT_EQ(Label(), u"old");
                CoTaskMemFree(errors);
                return;
            }
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(errors[0], S_OK);
            EXPECT_EQ(Label(), u"new");
            CoTaskMemFree(errors);
        },
        [&] { SetLabel(u"old"); });
    VariantClear(&value);
}

// The enumerator describes items with texts and, for analog tags, an EU
// range; a call that fails part-way frees what it had described and gives
// the same items again on the next call.
TEST_F(OutOfMemoryTest, EnumeratorNextGivesTheSameItemsAfterAFailure)
{
    std::vector<OPCHANDLE> h =
        Add({Def(u"Sim.Level", 1), Def(u"Sim.Flow", 2), Def(u"Pump.Speed", 3)});
    ASSERT_EQ(h.size(), 3u);
    const std::set<OPCHANDLE> all(h.begin(), h.end());
    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    // The first item is taken before the gate is armed, so that a pass is
    // under way when the failures come.
    OPCITEMATTRIBUTES *first = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(1, &first, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    const OPCHANDLE firstHandle = first->hServer;
    ClearItemAttributes(*first);
    CoTaskMemFree(first);

    bool failed = false;
    StarveRuntime(
        [&] {
            OPCITEMATTRIBUTES *records = nullptr;
            ULONG count = 99;
            HRESULT hr = e->Next(2, &records, &count);
            failed = Starved();
            if (failed) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(records, nullptr);
                EXPECT_EQ(count, 0u);
                return;
            }
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(count, 2u);
            std::set<OPCHANDLE> seen = {firstHandle};
            bool ranged = false;
            for (ULONG i = 0; i < count; ++i) {
                seen.insert(records[i].hServer);
                if (records[i].dwEUType == OPC_ANALOG) {
                    ranged = true;
                    double high = 0;
                    LONG index = 1;
                    EXPECT_EQ(SafeArrayGetElement(records[i].vEUInfo.parray, &index, &high), S_OK);
                    EXPECT_EQ(high, 250.0);
                }
                ClearItemAttributes(records[i]);
            }
            CoTaskMemFree(records);
            EXPECT_EQ(seen, all);
            // The analog tag comes in this call unless it came first.
            EXPECT_TRUE(ranged || firstHandle == h[1]);
        },
        [&] {
            if (!failed) {
                return;
            }
            // Nothing was handed out, so the same two come again: check
            // that, and go back to where the pass was.
            OPCITEMATTRIBUTES *records = nullptr;
            ULONG count = 0;
            ASSERT_EQ(e->Next(2, &records, &count), S_OK);
            std::set<OPCHANDLE> seen = {firstHandle};
            for (ULONG i = 0; i < count; ++i) {
                seen.insert(records[i].hServer);
                ClearItemAttributes(records[i]);
            }
            CoTaskMemFree(records);
            EXPECT_EQ(seen, all);
            ASSERT_EQ(e->Reset(), S_OK);
            ASSERT_EQ(e->Skip(1), S_OK);
        });
}

// AddItems with the server's own objects refused part-way: each item is
// added whole or not at all. An item refused while it would displace an
// earlier one with the same client handle leaves that one in place.
TEST_F(OutOfMemoryTest, AddItemsAddsEachItemWholeOrNotAtAll)
{
    OPCHANDLE earlier = Add({Def(u"Pump.Speed", 7)}).at(0);
    std::vector<OPCITEMDEF> defs = {Def(u"Sim.Level", 1), Def(u"Sim.Flow", 2),
                                    Def(u"Sim.Level", 7)};
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    std::ptrdiff_t levelEntries = 0, flowEntries = 0;
    StarveHeap([&] { return items->AddItems(3, defs.data(), &results, &errors); },
               [&](HRESULT hr, bool starved) {
                   ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
                   ASSERT_NE(results, nullptr);
                   ASSERT_NE(errors, nullptr);
                   std::set<OPCHANDLE> made;
                   bool displaced = false;
                   for (int i = 0; i < 3; ++i) {
                       if (errors[i] == S_OK) {
                           made.insert(results[i].hServer);
                           ++(i == 1 ? flowEntries : levelEntries);
                           displaced = displaced || defs[i].hClient == 7;
                       } else {
                           EXPECT_EQ(errors[i], E_OUTOFMEMORY) << i;
                           EXPECT_TRUE(starved);
                       }
                   }
                   EXPECT_EQ(hr, made.size() == 3 ? S_OK : S_FALSE);
                   CoTaskMemFree(results);
                   CoTaskMemFree(errors);
                   results = nullptr;
                   errors = nullptr;

                   // The records: the earlier item, displaced or not, and each one
                   // made; the items listed: one per client handle.
                   EXPECT_EQ(Group().ItemRecordCount(), 1 + made.size());
                   std::set<OPCHANDLE> expected = made;
                   if (!displaced) {
                       expected.insert(earlier);
                   }
                   EXPECT_EQ(Listed(), expected);
                   // Sim's poll list keeps one entry per item ever made on it
                   // (removing an item leaves its tag there), in address order.
                   PollList polled = Group().TopicTags(sim);
                   for (size_t i = 1; i < polled.size(); ++i) {
                       EXPECT_LE(polled[i - 1]->address, polled[i]->address);
                   }
                   EXPECT_EQ(std::count(polled.begin(), polled.end(), level), levelEntries);
                   EXPECT_EQ(std::count(polled.begin(), polled.end(), flow), flowEntries);

                   // Back to the earlier item alone, made anew if it was displaced.
                   std::vector<OPCHANDLE> extra(made.begin(), made.end());
                   extra.push_back(earlier);
                   Remove(extra);
                   EXPECT_EQ(Group().ItemRecordCount(), 0u);
                   earlier = Add({Def(u"Pump.Speed", 7)}).at(0);
               });
}

} // namespace
} // namespace quenlor
