#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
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

class ItemsTest : public ::testing::Test {
protected:
    ItemsTest()
    {
        line = document.AddDevice(u"Line1");
        pump = document.AddDevice(u"Pump");
        auto group = std::make_unique<OTagGroup>();
        group->name = u"Motor";
        group->parent = line;
        motor = group.get();
        line->subgroups.push_back(std::move(group));
        speed = document.AddTag(line, u"Speed", kRegOutput, 40, VT_I2);
        level = document.AddTag(line, u"Level", kRegInput, 3, VT_R4, 2);
        run = document.AddTag(line, u"Run", kCoilOutput, 7, VT_BOOL);
        alarm = document.AddTag(line, u"Alarm", kCoilInput, 1, VT_BOOL);
        current = document.AddTag(motor, u"Current", kRegOutput, 2, VT_UI2);
        flow = document.AddTag(pump, u"Flow", kRegOutput, 0, VT_I4, 2);
        flow->analog = 1;
        flow->analogData->euLow = -5;
        flow->analogData->euHigh = 95;
        document.Resolve();
        EXPECT_EQ(AddGroup(server.get(), u"G", items), S_OK);
    }

    OGroup &Group() { return *static_cast<OGroup *>(items.get()); }

    // Adds the ids; the server handles go to `handles` (0 for failures).
    HRESULT Add(const std::vector<OPCITEMDEF> &defs, std::vector<OPCHANDLE> *handles = nullptr,
                std::vector<HRESULT> *errorsOut = nullptr)
    {
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = items->AddItems(static_cast<DWORD>(defs.size()),
                                     const_cast<OPCITEMDEF *>(defs.data()), &results, &errors);
        if (SUCCEEDED(hr)) {
            for (size_t i = 0; i < defs.size(); ++i) {
                if (handles != nullptr) {
                    handles->push_back(results[i].hServer);
                }
                if (errorsOut != nullptr) {
                    errorsOut->push_back(errors[i]);
                }
            }
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return hr;
    }

    HRESULT Remove(std::vector<OPCHANDLE> handles)
    {
        HRESULT *errors = nullptr;
        HRESULT hr =
            items->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors);
        CoTaskMemFree(errors);
        return hr;
    }

    std::vector<OPCITEMATTRIBUTES> NextAll(IEnumOPCItemAttributes *e, ULONG celt, HRESULT *hr)
    {
        OPCITEMATTRIBUTES *records = nullptr;
        ULONG fetched = 99;
        *hr = e->Next(celt, &records, &fetched);
        std::vector<OPCITEMATTRIBUTES> out(records, records + fetched);
        kept_.push_back(records);
        return out;
    }

    ~ItemsTest() override
    {
        for (OPCITEMATTRIBUTES *records : kept_) {
            CoTaskMemFree(records);
        }
    }

    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    ODevice *line, *pump;
    OTagGroup *motor;
    OModbusTag *speed, *level, *run, *alarm, *current, *flow;

private:
    std::vector<OPCITEMATTRIBUTES *> kept_;
};

TEST_F(ItemsTest, ReportsResultsPerItemAndSFalseForUnknownIds)
{
    std::vector<OPCITEMDEF> defs = {Def(u"line1.SPEED", 1), Def(u"Line1.Nothing", 2),
                                    Def(u"Speed", 3), Def(u".Speed", 4),
                                    Def(u"Line1.Motor.Current", 5, VT_R8)};
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->AddItems(5, defs.data(), &results, &errors), S_FALSE);
    EXPECT_NE(results[0].hServer, 0u);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_I2);
    EXPECT_EQ(results[0].dwAccessRights, DWORD(OPC_READABLE | OPC_WRITEABLE));
    EXPECT_EQ(errors[0], S_OK);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(errors[i], OPC_E_UNKNOWNITEMID);
        EXPECT_EQ(results[i].hServer, 0u);
        EXPECT_EQ(results[i].vtCanonicalDataType, VT_EMPTY);
        EXPECT_EQ(results[i].dwAccessRights, 0u);
    }
    EXPECT_EQ(errors[4], S_OK);
    EXPECT_EQ(results[4].vtCanonicalDataType, VT_UI2);
    EXPECT_NE(results[4].hServer, results[0].hServer);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    EXPECT_EQ(Add({Def(u"Pump.Flow", 9)}), S_OK);
    EXPECT_EQ(items->AddItems(1, nullptr, &results, &errors), E_INVALIDARG);
    EXPECT_EQ(items->AddItems(1, defs.data(), nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(items->AddItems(1, defs.data(), &results, nullptr), E_INVALIDARG);
}

TEST_F(ItemsTest, AccessRightsFollowTheRegisterType)
{
    struct Case {
        const char16_t *id;
        DWORD rights;
    };
    const Case cases[] = {
        {u"Line1.Speed", 3}, {u"Line1.Run", 3}, {u"Line1.Level", 1}, {u"Line1.Alarm", 1}};
    for (const Case &c : cases) {
        OPCITEMDEF def = Def(c.id, 1);
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        ASSERT_EQ(items->ValidateItems(1, &def, FALSE, &results, &errors), S_OK);
        EXPECT_EQ(results[0].dwAccessRights, c.rights) << ToUtf8(c.id);
        EXPECT_EQ(results[0].hServer, 0u);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }
    // Validation makes nothing.
    EXPECT_EQ(Group().ItemRecordCount(), 0u);
    EXPECT_EQ(Group().TopicCount(), 0u);
}

TEST_F(ItemsTest, KeepsOnePollListPerDeviceInRegisterOrder)
{
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1), Def(u"Pump.Flow", 2), Def(u"Line1.Alarm", 3),
                   Def(u"Line1.Motor.Current", 4), Def(u"Line1.Run", 5), Def(u"Line1.Level", 6),
                   Def(u"Line1.Speed", 7)}),
              S_OK);
    EXPECT_EQ(Group().TopicCount(), 2u);
    // Coil input, coil output, reg input, then reg output by address; a tag
    // named twice is listed twice.
    PollList expected = {alarm, run, level, current, speed, speed};
    EXPECT_EQ(Group().TopicTags(line), expected);
    EXPECT_EQ(Group().TopicTags(pump), PollList{flow});

    // Removing items leaves the poll lists as they are.
    std::vector<OPCHANDLE> handles;
    ASSERT_EQ(Add({Def(u"Pump.Flow", 8)}, &handles), S_OK);
    ASSERT_EQ(Remove(handles), S_OK);
    EXPECT_EQ(Group().TopicTags(pump), (PollList{flow, flow}));
}

// Each AddItems enters its tags in one batch: the poll list is the one that
// inserting each tag of each call in turn would give, equal addresses in
// the order of arrival, over several calls; unknown IDs add nothing.
TEST_F(ItemsTest, PollListsAreThoseOfOneInsertionAfterAnother)
{
    ODevice *plant = document.AddDevice(u"Plant");
    std::vector<OModbusTag *> tags;
    std::vector<std::u16string> names;
    for (int i = 0; i < 40; ++i) {
        std::u16string name = u"T";
        name += static_cast<char16_t>(u'A' + i / 10);
        name += static_cast<char16_t>(u'0' + i % 10);
        // Few addresses and two kinds, so that many tags share a key.
        tags.push_back(document.AddTag(plant, name, i % 3 == 0 ? kRegInput : kRegOutput,
                                       static_cast<uint16_t>((i * 7) % 11), VT_I2));
        std::u16string id = u"Plant.";
        id += name;
        names.push_back(id);
    }
    document.Resolve();
    PollList expected;
    OPCHANDLE client = 100;
    // Three calls, out of address order, with repeats and an unknown ID.
    const std::vector<std::vector<int>> calls = {
        {5, 17, 3, -1, 22, 5, 39, 0}, {11, 3, 28, 33, 8, 14}, {39, 1, 26, 17, 2, 35, 20}};
    for (const std::vector<int> &call : calls) {
        std::vector<OPCITEMDEF> defs;
        for (int i : call) {
            defs.push_back(Def(i < 0 ? u"Plant.Nothing" : names[i].c_str(), client++));
            if (i >= 0) {
                InsertSorted(tags[i], expected);
            }
        }
        defs.insert(defs.begin() + 1, Def(u"Line1.Speed", client++));
        ASSERT_TRUE(SUCCEEDED(Add(defs)));
    }
    EXPECT_EQ(Group().TopicTags(plant), expected);
    EXPECT_EQ(Group().TopicTags(line), (PollList{speed, speed, speed}));
    EXPECT_EQ(Group().TopicCount(), 2u);
}

TEST_F(ItemsTest, RefusesStaleZeroAndForeignHandles)
{
    Ref<IOPCItemMgt> other;
    ASSERT_EQ(AddGroup(server.get(), u"Other", other), S_OK);
    std::vector<OPCHANDLE> mine, theirs;
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1), Def(u"Line1.Run", 2)}, &mine), S_OK);
    OPCITEMDEF def = Def(u"Line1.Level", 3);
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    ASSERT_EQ(other->AddItems(1, &def, &results, &errors), S_OK);
    OPCHANDLE foreign = results[0].hServer + 1000; // surely no item of this group
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    // The first item goes, then the bad handle ends the call.
    OPCHANDLE batch[] = {mine[0], 0, mine[1]};
    errors = reinterpret_cast<HRESULT *>(1);
    EXPECT_EQ(items->RemoveItems(3, batch, &errors), E_FAIL);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(Group().ItemRecordCount(), 1u);
    EXPECT_EQ(Remove({mine[0]}), E_FAIL); // stale
    EXPECT_EQ(Remove({foreign}), E_FAIL);
    EXPECT_EQ(items->RemoveItems(1, nullptr, &errors), E_INVALIDARG);

    BOOL active = FALSE;
    OPCHANDLE one[] = {mine[1]};
    OPCHANDLE bad[] = {mine[0]};
    EXPECT_EQ(items->SetActiveState(1, one, active, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(items->SetActiveState(1, bad, active, &errors), E_FAIL);
    VARTYPE types[] = {VT_R8};
    EXPECT_EQ(items->SetDatatypes(1, bad, types, &errors), E_FAIL);
    EXPECT_EQ(items->SetDatatypes(1, one, nullptr, &errors), E_INVALIDARG);
    OPCHANDLE clients[] = {9};
    EXPECT_EQ(items->SetClientHandles(1, bad, clients, &errors), E_FAIL);
    EXPECT_EQ(items->SetClientHandles(1, one, nullptr, &errors), E_INVALIDARG);
}

TEST_F(ItemsTest, SetClientHandlesThenRemoveItemsLeavesNothing)
{
    std::vector<OPCHANDLE> handles;
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1), Def(u"Line1.Run", 2)}, &handles), S_OK);
    // The first item takes the second one's client handle.
    OPCHANDLE clients[] = {2};
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->SetClientHandles(1, handles.data(), clients, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(Remove(handles), S_OK);
    EXPECT_EQ(Group().ItemRecordCount(), 0u);

    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    EXPECT_TRUE(NextAll(e.get(), 5, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);
}

TEST_F(ItemsTest, DisplacedItemsAreFreedAndDoNotTakeTheirSuccessorsEntry)
{
    std::vector<OPCHANDLE> handles;
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1)}, &handles), S_OK);
    ASSERT_EQ(Add({Def(u"Line1.Run", 1)}, &handles), S_OK); // same client handle
    EXPECT_EQ(Group().ItemRecordCount(), 2u);

    // Removing the displaced item leaves the one now under that handle.
    ASSERT_EQ(Remove({handles[0]}), S_OK);
    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 5, &hr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].hServer, handles[1]);
    for (OPCITEMATTRIBUTES &a : listed) {
        ClearItemAttributes(a);
    }
    // A displaced item left in place is freed with the group (the leak
    // checker of the sanitizer build watches this).
    ASSERT_EQ(Add({Def(u"Line1.Alarm", 1)}), S_OK);
}

TEST_F(ItemsTest, ReadOnlyAndBitTagsAreReadableOnlyInEveryView)
{
    OModbusTag *voltage = document.AddTag(line, u"Voltage", kRegOutput, 50, VT_UI2);
    voltage->readOnly = 1;
    OModbusTag *ready = document.AddTag(line, u"Ready", kRegOutput, 51, VT_BOOL);
    ready->bit = 3;
    OModbusTag *lamp = document.AddTag(line, u"Lamp", kCoilOutput, 8, VT_BOOL);
    lamp->readOnly = 1;
    document.Resolve();

    const char16_t *ids[] = {u"Line1.Voltage", u"Line1.Ready", u"Line1.Lamp"};
    std::vector<OPCITEMDEF> defs;
    for (DWORD i = 0; i < 3; ++i) {
        defs.push_back(Def(ids[i], i + 1));
    }
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->AddItems(3, defs.data(), &results, &errors), S_OK);
    std::vector<OPCHANDLE> handles;
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].dwAccessRights, DWORD(OPC_READABLE)) << ToUtf8(ids[i]);
        handles.push_back(results[i].hServer);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 3, &hr);
    ASSERT_EQ(listed.size(), 3u);
    for (OPCITEMATTRIBUTES &a : listed) {
        EXPECT_EQ(a.dwAccessRights, DWORD(OPC_READABLE)) << ToUtf8(OleView(a.szItemID));
        ClearItemAttributes(a);
    }

    // Refused before any I/O: the tags' device has no port at all.
    Ref<IOPCSyncIO> io;
    ASSERT_EQ(items->QueryInterface(IID_IOPCSyncIO, io.OutVoid()), S_OK);
    VARIANT values[3];
    for (VARIANT &v : values) {
        VariantInit(&v);
        v.vt = VT_I2;
        v.iVal = 1;
    }
    ASSERT_EQ(io->Write(3, handles.data(), values, &errors), E_FAIL);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errors[i], OPC_E_BADRIGHTS) << ToUtf8(ids[i]);
    }
    CoTaskMemFree(errors);
}

TEST_F(ItemsTest, SetDatatypesAndActiveStateShowInTheEnumerator)
{
    std::vector<OPCHANDLE> handles;
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1), Def(u"Pump.Flow", 2, VT_BSTR, FALSE)}, &handles), S_OK);
    VARTYPE types[] = {VT_R8, VT_EMPTY};
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->SetDatatypes(2, handles.data(), types, &errors), S_OK);
    CoTaskMemFree(errors);
    OPCHANDLE first[] = {handles[0]};
    ASSERT_EQ(items->SetActiveState(1, first, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);

    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 2, &hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(listed.size(), 2u);
    for (OPCITEMATTRIBUTES &a : listed) {
        EXPECT_EQ(OleView(a.szAccessPath), u"");
        EXPECT_EQ(a.bActive, FALSE);
        EXPECT_EQ(a.dwBlobSize, 0u);
        if (a.hClient == 1) {
            EXPECT_EQ(OleView(a.szItemID), u"Line1.Speed");
            EXPECT_EQ(a.hServer, handles[0]);
            EXPECT_EQ(a.vtRequestedDataType, VT_R8);
            EXPECT_EQ(a.vtCanonicalDataType, VT_I2);
            EXPECT_EQ(a.dwAccessRights, 3u);
            EXPECT_EQ(a.dwEUType, OPC_NOENUM);
            EXPECT_EQ(a.vEUInfo.vt, VT_EMPTY);
        } else {
            EXPECT_EQ(OleView(a.szItemID), u"Pump.Flow");
            EXPECT_EQ(a.vtCanonicalDataType, VT_R8);
            // VT_EMPTY: the type the tag holds, a scaled analog's double.
            EXPECT_EQ(a.vtRequestedDataType, VT_R8);
            EXPECT_EQ(a.dwEUType, OPC_ANALOG);
            ASSERT_EQ(a.vEUInfo.vt, VT_ARRAY | VT_R8);
            LONG index = 0;
            double low = 0, high = 0;
            SafeArrayGetElement(a.vEUInfo.parray, &index, &low);
            index = 1;
            SafeArrayGetElement(a.vEUInfo.parray, &index, &high);
            EXPECT_EQ(low, -5.0);
            EXPECT_EQ(high, 95.0);
        }
        ClearItemAttributes(a);
    }
}

TEST_F(ItemsTest, EnumeratorNextSkipResetAndClone)
{
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1), Def(u"Line1.Run", 2), Def(u"Line1.Level", 3)}), S_OK);
    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> all = NextAll(e.get(), 10, &hr);
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_EQ(all.size(), 3u);
    std::set<OPCHANDLE> seen;
    for (OPCITEMATTRIBUTES &a : all) {
        seen.insert(a.hClient);
    }
    EXPECT_EQ(seen, (std::set<OPCHANDLE>{1, 2, 3}));
    EXPECT_TRUE(NextAll(e.get(), 10, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    std::vector<OPCITEMATTRIBUTES> third = NextAll(e.get(), 5, &hr);
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].hClient, all[2].hClient);
    EXPECT_EQ(e->Skip(1), S_FALSE);

    // A clone starts from the first item whatever the original's position.
    Ref<IEnumOPCItemAttributes> clone;
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
    std::vector<OPCITEMATTRIBUTES> first = NextAll(clone.get(), 1, &hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].hClient, all[0].hClient);
    for (auto *list : {&all, &third, &first}) {
        for (OPCITEMATTRIBUTES &a : *list) {
            ClearItemAttributes(a);
        }
    }
    OPCITEMATTRIBUTES *none = nullptr;
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Next(0, &none, nullptr), S_OK);
    void *p = nullptr;
    EXPECT_EQ(e->QueryInterface(IID_IOPCItemMgt, &p), E_NOINTERFACE);
}

TEST_F(ItemsTest, EnumeratorOnAnEmptyGroupAndAfterChanges)
{
    Ref<IEnumOPCItemAttributes> e;
    LPUNKNOWN unk = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_EQ(items->CreateEnumerator(IID_IOPCServer, &unk), E_NOINTERFACE);
    EXPECT_EQ(unk, nullptr);
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    EXPECT_TRUE(NextAll(e.get(), 1, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);

    // Items removed after a pass began are skipped, never returned twice.
    std::vector<OPCHANDLE> handles;
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1), Def(u"Line1.Run", 2), Def(u"Line1.Level", 3)}, &handles),
              S_OK);
    e->Reset();
    std::vector<OPCITEMATTRIBUTES> first = NextAll(e.get(), 1, &hr);
    ASSERT_EQ(first.size(), 1u);
    std::vector<OPCHANDLE> rest;
    for (OPCHANDLE h : handles) {
        if (h != first[0].hServer) {
            rest.push_back(h);
        }
    }
    ASSERT_EQ(Remove({rest[0]}), S_OK);
    ASSERT_EQ(Add({Def(u"Line1.Alarm", 4)}), S_OK);
    std::vector<OPCITEMATTRIBUTES> more = NextAll(e.get(), 10, &hr);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].hServer, rest[1]);
    ClearItemAttributes(first[0]);
    ClearItemAttributes(more[0]);
}

TEST_F(ItemsTest, EnumeratorKeepsItsGroupAlive)
{
    ASSERT_EQ(Add({Def(u"Line1.Speed", 1)}), S_OK);
    int32_t before = ModuleLockCount();
    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    items.Reset();
    server.Reset(); // the registry's reference goes too
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 2, &hr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(OleView(listed[0].szItemID), u"Line1.Speed");
    ClearItemAttributes(listed[0]);
    e.Reset();
}

// The canonical type is the type in which values arrive when no type is
// asked for: a scaled analog's double, on every path that reports it.
TEST_F(ItemsTest, TheCanonicalTypeOfAScaledTagIsItsDeliveredDouble)
{
    OPCITEMDEF def = Def(u"Pump.Flow", 1);
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->ValidateItems(1, &def, FALSE, &results, &errors), S_OK);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_R8);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_R8);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 1, &hr);
    ASSERT_EQ(listed.size(), 1u);
    // The value was never read: the type does not come from the value held.
    EXPECT_EQ(listed[0].vtCanonicalDataType, VT_R8);
    EXPECT_EQ(listed[0].vtRequestedDataType, VT_R8);
    ClearItemAttributes(listed[0]);
}

TEST_F(ItemsTest, TheEnumeratorGivesTheItemIdAsTheClientAddedIt)
{
    ASSERT_EQ(Add({Def(u"line1.MOTOR.current", 1)}), S_OK);
    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 1, &hr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(OleView(listed[0].szItemID), u"line1.MOTOR.current");
    ClearItemAttributes(listed[0]);
}

struct RequestedTypeCase {
    VARTYPE type;
    bool accepted;
};

void PrintTo(const RequestedTypeCase &c, std::ostream *os)
{
    *os << "VARTYPE 0x" << std::hex << c.type << (c.accepted ? " accepted" : " refused");
}

class RequestedTypeTest : public ItemsTest,
                          public ::testing::WithParamInterface<RequestedTypeCase> {};

// A type that no value converts to is refused per item by AddItems,
// ValidateItems and SetDatatypes; every scalar type of the conversions is
// taken as before.
TEST_P(RequestedTypeTest, IsRefusedPerItemUnlessAValueConvertsToIt)
{
    const RequestedTypeCase c = GetParam();
    const HRESULT expected = c.accepted ? S_OK : OPC_E_BADTYPE;
    OPCITEMDEF defs[] = {Def(u"Line1.Speed", 1, c.type), Def(u"Line1.Run", 2)};
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->ValidateItems(2, defs, FALSE, &results, &errors),
              c.accepted ? S_OK : S_FALSE);
    EXPECT_EQ(errors[0], expected);
    EXPECT_EQ(errors[1], S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    std::vector<OPCHANDLE> handles;
    std::vector<HRESULT> added;
    ASSERT_EQ(Add({defs[0], defs[1]}, &handles, &added), c.accepted ? S_OK : S_FALSE);
    EXPECT_EQ(added[0], expected);
    EXPECT_EQ(added[1], S_OK);
    EXPECT_EQ(Group().ItemRecordCount(), c.accepted ? 2u : 1u);

    // SetDatatypes on the item that exists: refused, it keeps its type.
    VARTYPE types[] = {c.type};
    ASSERT_EQ(items->SetDatatypes(1, &handles[1], types, &errors), c.accepted ? S_OK : S_FALSE);
    EXPECT_EQ(errors[0], expected);
    CoTaskMemFree(errors);
    Ref<IEnumOPCItemAttributes> e;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, e.OutUnknown()), S_OK);
    HRESULT hr;
    std::vector<OPCITEMATTRIBUTES> listed = NextAll(e.get(), 2, &hr);
    for (OPCITEMATTRIBUTES &a : listed) {
        if (a.hServer == handles[1]) {
            const VARTYPE kept = c.accepted && c.type != VT_EMPTY ? c.type : VARTYPE{VT_BOOL};
            EXPECT_EQ(a.vtRequestedDataType, kept);
        }
        ClearItemAttributes(a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, RequestedTypeTest,
    ::testing::Values(RequestedTypeCase{VT_EMPTY, true}, RequestedTypeCase{VT_I1, true},
                      RequestedTypeCase{VT_I2, true}, RequestedTypeCase{VT_I4, true},
                      RequestedTypeCase{VT_I8, true}, RequestedTypeCase{VT_UI1, true},
                      RequestedTypeCase{VT_UI2, true}, RequestedTypeCase{VT_UI4, true},
                      RequestedTypeCase{VT_UI8, true}, RequestedTypeCase{VT_INT, true},
                      RequestedTypeCase{VT_UINT, true}, RequestedTypeCase{VT_R4, true},
                      RequestedTypeCase{VT_R8, true}, RequestedTypeCase{VT_DATE, true},
                      RequestedTypeCase{VT_BOOL, true}, RequestedTypeCase{VT_BSTR, true},
                      RequestedTypeCase{0x7FFF, false},
                      RequestedTypeCase{VT_ARRAY | VT_BYREF | VT_I4, false},
                      RequestedTypeCase{VT_ARRAY | VT_I2, false},
                      RequestedTypeCase{VT_BYREF | VT_I2, false}, RequestedTypeCase{VT_NULL, false},
                      RequestedTypeCase{VT_VARIANT, false}, RequestedTypeCase{VT_UNKNOWN, false}));

} // namespace
} // namespace quenlor
