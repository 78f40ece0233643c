#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "modbus/rtu_frame.h"
#include "server/server.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;

// 2024-01-01 12:00:00 UTC, as a FILETIME and as a DATE.
constexpr uint64_t kNoon = testing::FakeClock::kDefaultSystemTime + 12ULL * 3600 * 10000000;
constexpr double kNoonDate = 45292.5;

struct Properties {
    HRESULT hr = E_UNEXPECTED;
    std::vector<VARIANT> values;
    std::vector<HRESULT> errors;
    ~Properties()
    {
        for (VARIANT &v : values) {
            VariantClear(&v);
        }
    }
};

class ItemPropertiesTest : public ::testing::Test {
protected:
    ItemPropertiesTest()
    {
        ODevice *sim = document.AddDevice(u"Sim");
        OModbusTag *level = document.AddTag(sim, u"Level", kRegInput, 0, VT_R4, 2);
        level->analog = 1;
        level->analogData = std::make_unique<OAnalogData>();
        level->analogData->euLow = -5;
        level->analogData->euHigh = 250;
        level->simEnabled = 0;
        document.AddTag(sim, u"Count", kRegOutput, 2, VT_I2);
        document.AddTag(sim, u"Flag", kCoilInput, 0, VT_BOOL);
        EXPECT_TRUE(pty.Ok());
        ODevice *plc = document.AddDevice(u"Plc", false);
        // Long enough that an answer written by the test always comes in time.
        document.AttachPort(plc, 3, pty.SlavePath(), 10000);
        document.AddTag(plc, u"Setpoint", kRegOutput, 10, VT_I2);
        EXPECT_TRUE(quietPty.Ok());
        ODevice *quiet = document.AddDevice(u"Quiet", false);
        document.AttachPort(quiet, 4, quietPty.SlavePath(), 30);
        document.AddTag(quiet, u"Value", kRegInput, 0, VT_I4, 2);
        document.Resolve();
    }

    Properties Get(const char16_t *item, std::vector<DWORD> ids)
    {
        VARIANT *values = nullptr;
        HRESULT *errors = nullptr;
        Properties p;
        p.hr = properties->GetItemProperties(Ole(item), static_cast<DWORD>(ids.size()), ids.data(),
                                             &values, &errors);
        if (p.hr == S_OK) {
            p.values.assign(values, values + ids.size());
            p.errors.assign(errors, errors + ids.size());
        } else {
            EXPECT_EQ(values, nullptr);
            EXPECT_EQ(errors, nullptr);
        }
        CoTaskMemFree(values);
        CoTaskMemFree(errors);
        return p;
    }

    static LPWSTR Ole(const char16_t *text) { return ToOle(const_cast<char16_t *>(text)); }

    testing::TempRegistry registry;
    testing::FakeClock clock{1000, kNoon};
    testing::PtyPair pty;
    testing::PtyPair quietPty;
    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemProperties> properties =
        As<IOPCItemProperties>(server, IID_IOPCItemProperties);
};

TEST_F(ItemPropertiesTest, ListsSixPropertiesOrEightForAnAnalogItem)
{
    struct Case {
        const char16_t *item;
        VARTYPE valueType;
        bool analog;
    };
    const Case cases[] = {
        {u"Sim.Count", VT_I2, false},
        {u"sim.FLAG", VT_BOOL, false}, // item IDs are found ignoring case
        {u"Sim.Level", VT_R8, true}, // a scaled single arrives as a double
    };
    const std::u16string descriptions[] = {
        u"Item Canonical DataType", u"Item Value",       u"Item Quality", u"Item Timestamp",
        u"Item Access Rights",      u"Server Scan Rate", u"High EU",      u"Low EU"};
    const DWORD ids[] = {1, 2, 3, 4, 5, 6, 102, 103};
    for (const Case &c : cases) {
        DWORD count = 0;
        DWORD *gotIds = nullptr;
        LPWSTR *gotDescriptions = nullptr;
        VARTYPE *types = nullptr;
        ASSERT_EQ(properties->QueryAvailableProperties(Ole(c.item), &count, &gotIds,
                                                       &gotDescriptions, &types),
                  S_OK);
        ASSERT_EQ(count, c.analog ? 8u : 6u) << ToUtf8(c.item);
        const VARTYPE expectedTypes[] = {VT_I2, c.valueType, VT_I2, VT_DATE,
                                         VT_I4, VT_R4,       VT_R8, VT_R8};
        for (DWORD i = 0; i < count; ++i) {
            EXPECT_EQ(gotIds[i], ids[i]);
            EXPECT_EQ(OleView(gotDescriptions[i]), descriptions[i]);
            EXPECT_EQ(types[i], expectedTypes[i]) << ids[i];
            CoTaskMemFree(gotDescriptions[i]);
        }
        CoTaskMemFree(gotIds);
        CoTaskMemFree(gotDescriptions);
        CoTaskMemFree(types);
    }
    // The temporary groups are gone.
    EXPECT_EQ(static_cast<OServer *>(server.get())->GroupCount(), 0u);
}

TEST_F(ItemPropertiesTest, GivesTheValuesOfAPlainItemAndRefusesOtherIdsPerEntry)
{
    // An ID asked twice, unknown IDs among known ones, EU limits of a plain item.
    Properties p = Get(u"Sim.Count", {1, 102, 200, 2, 3, 4, 5, 6, 0, 7, 103, 1});
    ASSERT_EQ(p.hr, S_OK);
    const HRESULT errors[] = {S_OK, OPC_E_INVALID_PID, OPC_E_INVALID_PID, S_OK,
                              S_OK, S_OK,              S_OK,              S_OK,
                              OPC_E_INVALID_PID, OPC_E_INVALID_PID, OPC_E_INVALID_PID, S_OK};
    for (size_t i = 0; i < p.errors.size(); ++i) {
        EXPECT_EQ(p.errors[i], errors[i]) << i;
        if (FAILED(errors[i])) {
            EXPECT_EQ(p.values[i].vt, VT_EMPTY) << i;
        }
    }
    EXPECT_EQ(p.values[0].vt, VT_I2);
    EXPECT_EQ(p.values[0].iVal, VT_I2);
    EXPECT_EQ(p.values[11].iVal, VT_I2);
    EXPECT_EQ(p.values[3].vt, VT_I2); // the value, in its canonical type
    EXPECT_EQ(p.values[4].vt, VT_I2);
    EXPECT_EQ(p.values[4].iVal, 0xC0); // a simulated device always answers
    EXPECT_EQ(p.values[5].vt, VT_DATE);
    EXPECT_DOUBLE_EQ(p.values[5].date, kNoonDate); // the read's time, in UTC
    EXPECT_EQ(p.values[6].vt, VT_I4);
    EXPECT_EQ(p.values[6].lVal, OPC_READABLE | OPC_WRITEABLE);
    // The temporary group asks for 1 ms and is granted the minimum.
    EXPECT_EQ(p.values[7].vt, VT_R4);
    EXPECT_EQ(p.values[7].fltVal, 10.0f);

    Properties flag = Get(u"Sim.Flag", {2, 5});
    ASSERT_EQ(flag.hr, S_OK);
    EXPECT_EQ(flag.values[0].vt, VT_BOOL);
    EXPECT_EQ(flag.values[1].lVal, OPC_READABLE);
}

TEST_F(ItemPropertiesTest, GivesTheEngineeringUnitLimitsOfAnAnalogItem)
{
    Properties p = Get(u"Sim.Level", {103, 102, 1, 104});
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.errors[0], S_OK);
    EXPECT_EQ(p.values[0].vt, VT_R8);
    EXPECT_EQ(p.values[0].dblVal, -5.0);
    EXPECT_EQ(p.errors[1], S_OK);
    EXPECT_EQ(p.values[1].vt, VT_R8);
    EXPECT_EQ(p.values[1].dblVal, 250.0);
    // Never read yet, and still the type in which its values will come.
    EXPECT_EQ(p.values[2].iVal, VT_R8);
    EXPECT_EQ(p.errors[3], OPC_E_INVALID_PID);
}

TEST_F(ItemPropertiesTest, RefusesUnknownItemsAndMissingArguments)
{
    for (const char16_t *item : {u"Sim.Nothing", u"Nowhere.Count", u"Sim", u""}) {
        EXPECT_EQ(Get(item, {1, 2}).hr, OPC_E_UNKNOWNITEMID) << ToUtf8(item);
        DWORD count = 9;
        DWORD *ids = reinterpret_cast<DWORD *>(1);
        LPWSTR *descriptions = reinterpret_cast<LPWSTR *>(1);
        VARTYPE *types = reinterpret_cast<VARTYPE *>(1);
        EXPECT_EQ(properties->QueryAvailableProperties(Ole(item), &count, &ids, &descriptions,
                                                       &types),
                  OPC_E_UNKNOWNITEMID);
        EXPECT_EQ(ids, nullptr);
        EXPECT_EQ(descriptions, nullptr);
        EXPECT_EQ(types, nullptr);
    }
    EXPECT_EQ(static_cast<OServer *>(server.get())->GroupCount(), 0u);

    EXPECT_EQ(Get(u"Sim.Count", {}).hr, E_INVALIDARG);
    DWORD id = 1;
    VARIANT *values = nullptr;
    HRESULT *errors = nullptr;
    EXPECT_EQ(properties->GetItemProperties(nullptr, 1, &id, &values, &errors), E_INVALIDARG);
    EXPECT_EQ(properties->GetItemProperties(Ole(u"Sim.Count"), 1, nullptr, &values, &errors),
              E_INVALIDARG);
    EXPECT_EQ(properties->GetItemProperties(Ole(u"Sim.Count"), 1, &id, nullptr, &errors),
              E_INVALIDARG);
    EXPECT_EQ(properties->GetItemProperties(Ole(u"Sim.Count"), 1, &id, &values, nullptr),
              E_INVALIDARG);
    DWORD count = 0;
    DWORD *ids = nullptr;
    LPWSTR *descriptions = nullptr;
    VARTYPE *types = nullptr;
    EXPECT_EQ(properties->QueryAvailableProperties(nullptr, &count, &ids, &descriptions, &types),
              E_INVALIDARG);
    EXPECT_EQ(properties->QueryAvailableProperties(Ole(u"Sim.Count"), nullptr, &ids,
                                                   &descriptions, &types),
              E_INVALIDARG);
    EXPECT_EQ(properties->QueryAvailableProperties(Ole(u"Sim.Count"), &count, &ids, nullptr,
                                                   &types),
              E_INVALIDARG);
}

TEST_F(ItemPropertiesTest, ADeviceThatDoesNotAnswerGivesTheValuesWithBadQuality)
{
    Properties p = Get(u"Quiet.Value", {3, 2, 1});
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.errors[0], S_OK);
    EXPECT_EQ(p.values[0].iVal, 0x18);
    EXPECT_EQ(p.values[1].vt, VT_I4);
    EXPECT_EQ(p.values[2].iVal, VT_I4);
}

TEST_F(ItemPropertiesTest, LooksUpTheValuesItemIdOfAnyItem)
{
    for (const char16_t *item : {u"Sim.Count", u"No.Such.Item"}) {
        DWORD ids[] = {2, 5, 2, 102};
        LPWSTR *names = nullptr;
        HRESULT *errors = nullptr;
        ASSERT_EQ(properties->LookupItemIDs(Ole(item), 4, ids, &names, &errors), S_OK);
        const HRESULT expected[] = {S_OK, E_FAIL, S_OK, E_FAIL};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(errors[i], expected[i]);
            EXPECT_EQ(OleView(names[i]), expected[i] == S_OK ? item : u"");
            CoTaskMemFree(names[i]);
        }
        CoTaskMemFree(names);
        CoTaskMemFree(errors);
    }
    DWORD id = 2;
    LPWSTR *names = reinterpret_cast<LPWSTR *>(1);
    HRESULT *errors = reinterpret_cast<HRESULT *>(1);
    EXPECT_EQ(properties->LookupItemIDs(Ole(u"Sim.Count"), 0, &id, &names, &errors), E_INVALIDARG);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(properties->LookupItemIDs(Ole(u"Sim.Count"), 1, nullptr, &names, &errors),
              E_INVALIDARG);
    EXPECT_EQ(properties->LookupItemIDs(Ole(u"Sim.Count"), 1, &id, nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(properties->LookupItemIDs(Ole(u"Sim.Count"), 1, &id, &names, nullptr), E_INVALIDARG);
}

TEST_F(ItemPropertiesTest, TheTemporaryGroupIsAnOrdinaryGroupWhileTheCallRuns)
{
    // The call reads the Plc's register through the pty; until the test
    // answers, the temporary group exists.
    auto call = std::async(std::launch::async, [&] { return Get(u"Plc.Setpoint", {2, 3}); });
    std::vector<uint8_t> request = pty.Read(8, 10000);
    ASSERT_EQ(request.size(), 8u);
    EXPECT_EQ(request[1], 3); // read holding registers

    OPCSERVERSTATUS *status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwGroupCount, 1u);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    Ref<IUnknown> found;
    EXPECT_EQ(server->GetGroupByName(ToOle(u"Group1"), IID_IUnknown, found.OutUnknown()), S_OK);
    // An unnamed group made meanwhile takes the next free name.
    Ref<IOPCItemMgt> other;
    OPCHANDLE handle = 0;
    ASSERT_EQ(testing::AddGroup(server.get(), nullptr, other, &handle), S_OK);
    EXPECT_EQ(testing::GroupName(other.get()), u"Group2");

    std::vector<uint8_t> answer = {1, 3, 2, 0x04, 0xD2};
    uint16_t crc = ModbusCrc(answer.data(), answer.size());
    answer.push_back(static_cast<uint8_t>(crc));
    answer.push_back(static_cast<uint8_t>(crc >> 8));
    ASSERT_TRUE(pty.Write(answer));
    Properties p = call.get();
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.values[0].iVal, 1234);
    EXPECT_EQ(p.values[1].iVal, 0xC0);

    found.Reset();
    EXPECT_EQ(server->RemoveGroup(handle, FALSE), S_OK);
    EXPECT_EQ(static_cast<OServer *>(server.get())->GroupCount(), 0u);
}

} // namespace
} // namespace quenlor
