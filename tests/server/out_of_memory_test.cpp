// Browsing and item properties when the runtime's blocks run out part-way:
// each call runs with its n-th block refused, for every n up to the first
// run that is refused nothing. A call that fails says E_OUTOFMEMORY, hands
// back nothing and keeps nothing; one that succeeds gives its usual results.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/server.h"
#include "tests/fixtures/starve_runtime.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;
using testing::Starved;
using testing::StarveRuntime;

LPWSTR Ole(const char16_t *text)
{
    return ToOle(const_cast<char16_t *>(text));
}

class ServerOutOfMemoryTest : public ::testing::Test {
protected:
    ServerOutOfMemoryTest()
    {
        ODevice *sim = document.AddDevice(u"Sim");
        OModbusTag *level = document.AddTag(sim, u"Level", kRegOutput, 0, VT_R4, 2);
        level->analog = 1;
        level->analogData = std::make_unique<OAnalogData>();
        level->analogData->euHigh = 250;
        // The simulator leaves a tag without simulation as it is, so that
        // each run starts from the same values.
        OModbusTag *label = document.AddTag(sim, u"Label", kRegInput, 4, VT_BSTR, 14);
        label->simEnabled = 0;
        level->simEnabled = 0;
        document.Resolve();
    }

    size_t Groups() { return static_cast<OServer *>(server.get())->GroupCount(); }

    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemProperties> properties =
        As<IOPCItemProperties>(server, IID_IOPCItemProperties);
};

TEST_F(ServerOutOfMemoryTest, QueryAvailablePropertiesGivesAllOrNothing)
{
    StarveRuntime([&] {
        DWORD count = 0;
        DWORD *ids = nullptr;
        LPWSTR *descriptions = nullptr;
        VARTYPE *types = nullptr;
        HRESULT hr =
            properties->QueryAvailableProperties(Ole(u"Sim.Level"), &count, &ids, &descriptions,
                                                 &types);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(ids, nullptr);
            EXPECT_EQ(descriptions, nullptr);
            EXPECT_EQ(types, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(count, 8u);
        EXPECT_EQ(OleView(descriptions[7]), u"Low EU");
        for (DWORD i = 0; i < count; ++i) {
            CoTaskMemFree(descriptions[i]);
        }
        CoTaskMemFree(ids);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
    });
    EXPECT_EQ(Groups(), 0u);
}

TEST_F(ServerOutOfMemoryTest, GetItemPropertiesGivesAllOrNothing)
{
    for (const char16_t *item : {u"Sim.Level", u"Sim.Label"}) {
        SCOPED_TRACE(ToUtf8(item));
        StarveRuntime([&] {
            DWORD ids[] = {2, 102, 1, 2, 103};
            VARIANT *values = nullptr;
            HRESULT *errors = nullptr;
            HRESULT hr = properties->GetItemProperties(Ole(item), 5, ids, &values, &errors);
            if (Starved()) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(values, nullptr);
                EXPECT_EQ(errors, nullptr);
                return;
            }
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(errors[0], S_OK);
            EXPECT_EQ(values[0].vt, values[3].vt);
            for (int i = 0; i < 5; ++i) {
                VariantClear(&values[i]);
            }
            CoTaskMemFree(values);
            CoTaskMemFree(errors);
        });
        EXPECT_EQ(Groups(), 0u);
    }
}

TEST_F(ServerOutOfMemoryTest, LookupItemIdsGivesAllOrNothing)
{
    StarveRuntime([&] {
        DWORD ids[] = {2, 5, 2};
        LPWSTR *names = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = properties->LookupItemIDs(Ole(u"Sim.Level"), 3, ids, &names, &errors);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(names, nullptr);
            EXPECT_EQ(errors, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(OleView(names[2]), u"Sim.Level");
        for (int i = 0; i < 3; ++i) {
            CoTaskMemFree(names[i]);
        }
        CoTaskMemFree(names);
        CoTaskMemFree(errors);
    });
}

TEST_F(ServerOutOfMemoryTest, BrowsingHandsOutNamesWholeOrNotAtAll)
{
    Ref<IOPCBrowseServerAddressSpace> browser =
        As<IOPCBrowseServerAddressSpace>(server, IID_IOPCBrowseServerAddressSpace);
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, Ole(u"Sim")), S_OK);
    Ref<IEnumString> names;
    ASSERT_EQ(browser->BrowseOPCItemIDs(OPC_LEAF, Ole(u""), VT_EMPTY, 0, names.Out()), S_OK);
    StarveRuntime([&] {
        names->Reset();
        LPOLESTR got[4] = {};
        ULONG fetched = 9;
        HRESULT hr = names->Next(4, got, &fetched);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(fetched, 0u);
            // The position did not move: the names come whole next time.
            return;
        }
        ASSERT_EQ(hr, S_FALSE);
        ASSERT_EQ(fetched, 2u);
        EXPECT_EQ(OleView(got[1]), u"Label");
        CoTaskMemFree(got[0]);
        CoTaskMemFree(got[1]);
    });
    StarveRuntime([&] {
        LPWSTR id = nullptr;
        HRESULT hr = browser->GetItemID(Ole(u"Label"), &id);
        if (Starved()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(id, nullptr);
            return;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(OleView(id), u"Sim.Label");
        CoTaskMemFree(id);
    });
}

} // namespace
} // namespace quenlor
