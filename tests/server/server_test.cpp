#include "server/server.h"

#include <gtest/gtest.h>

#include <string>

#include "com/module_lock.h"
#include "server/server_list.h"
#include "tagdb/doc.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::As;
using testing::GroupName;
using testing::MakeServer;

class ServerTest : public ::testing::Test {
protected:
    testing::TestDocument document;
};

TEST_F(ServerTest, AnswersExactlyItsInterfaces)
{
    Ref<IOPCServer> server = MakeServer();
    struct Case {
        const IID *iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IOPCServer, S_OK},
        {&IID_IOPCCommon, S_OK},
        {&IID_IOPCBrowseServerAddressSpace, S_OK},
        {&IID_IOPCItemProperties, S_OK},
        {&IID_IConnectionPointContainer, S_OK},
        {&IID_IOPCServerPublicGroups, E_NOINTERFACE},
        {&IID_IOPCItemMgt, E_NOINTERFACE},
        {&IID_IDataObject, E_NOINTERFACE},
    };
    for (const Case &c : cases) {
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(server->QueryInterface(*c.iid, &p), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(p, nullptr);
            static_cast<IUnknown *>(p)->Release();
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    EXPECT_EQ(server->QueryInterface(IID_IOPCServer, nullptr), E_POINTER);

    // IUnknown is the same object whichever interface it is asked through.
    Ref<IUnknown> a;
    Ref<IUnknown> b;
    Ref<IOPCCommon> common = As<IOPCCommon>(server, IID_IOPCCommon);
    ASSERT_EQ(server->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(common->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    EXPECT_EQ(a.get(), b.get());
}

TEST_F(ServerTest, CreationRefusesAggregationAndUnknownInterfaces)
{
    Ref<IOPCServer> outer = MakeServer();
    int32_t before = ModuleLockCount();
    void *p = nullptr;
    EXPECT_EQ(OServer::Create(outer.get(), IID_IOPCServer, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(OServer::Create(nullptr, IID_IDataObject, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(OServer::Create(nullptr, IID_IOPCServer, nullptr), E_POINTER);
    // Only the outer server is alive: the failed creations gave their counts back.
    EXPECT_EQ(ModuleLockCount(), before);
    EXPECT_EQ(ServerListSize(), 1u);
    EXPECT_EQ(ConnectedServerCount(), 1);
    outer.Reset();
    EXPECT_EQ(ServerListSize(), 0u);
    EXPECT_EQ(ConnectedServerCount(), 0);
    EXPECT_EQ(ModuleLockCount(), before - 1);
}

TEST_F(ServerTest, GeneratesGroupNamesAndRefusesDuplicates)
{
    Ref<IOPCServer> server = MakeServer();
    Ref<IOPCItemMgt> g1, g2, g3, other;
    OPCHANDLE h1 = 0;
    ASSERT_EQ(AddGroup(server.get(), u"", g1, &h1), S_OK);
    ASSERT_EQ(AddGroup(server.get(), nullptr, g2), S_OK);
    EXPECT_EQ(GroupName(g1.get()), u"Group1");
    EXPECT_EQ(GroupName(g2.get()), u"Group2");

    struct Case {
        const char16_t *name;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"Group2", OPC_E_DUPLICATENAME},
        {u"group2", S_OK}, // names compare with case
        {u"Group2 ", S_OK},
        {u"Pumps.Line 1", S_OK}, // characters are not checked
    };
    for (const Case &c : cases) {
        Ref<IOPCItemMgt> group;
        OPCHANDLE handle = 12345;
        EXPECT_EQ(AddGroup(server.get(), c.name, group, &handle), c.expected) << ToUtf8(c.name);
        EXPECT_EQ(bool(group), c.expected == S_OK);
        if (c.expected == S_OK) {
            EXPECT_EQ(GroupName(group.get()), c.name);
        }
    }

    // A removed name is free again for the next unnamed group.
    g1.Reset();
    ASSERT_EQ(server->RemoveGroup(h1, FALSE), S_OK);
    ASSERT_EQ(AddGroup(server.get(), u"", g3), S_OK);
    EXPECT_EQ(GroupName(g3.get()), u"Group1");

    // Another server's groups may carry the same names.
    Ref<IOPCServer> second = MakeServer();
    EXPECT_EQ(AddGroup(second.get(), u"Group2", other), S_OK);
}

TEST_F(ServerTest, RevisesUpdateRatesBelowTenMilliseconds)
{
    Ref<IOPCServer> server = MakeServer();
    const DWORD cases[][2] = {{0, 10}, {5, 10}, {9, 10}, {10, 10}, {11, 11}, {60000, 60000}};
    for (const auto &c : cases) {
        Ref<IOPCItemMgt> group;
        DWORD revised = 0;
        EXPECT_EQ(AddGroup(server.get(), nullptr, group, nullptr, TRUE, c[0], &revised), S_OK);
        EXPECT_EQ(revised, c[1]) << c[0];
        Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(group, IID_IOPCGroupStateMgt);
        DWORD rate = 0;
        state->GetState(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(rate, c[1]);
    }
}

TEST_F(ServerTest, AddGroupRefusesMissingOutputsAndStoresCreationValues)
{
    Ref<IOPCServer> server = MakeServer();
    OPCHANDLE handle = 0;
    LPUNKNOWN unk = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_EQ(server->AddGroup(nullptr, TRUE, 100, 1, nullptr, nullptr, 0, nullptr, nullptr,
                               IID_IUnknown, &unk),
              E_INVALIDARG);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(server->AddGroup(nullptr, TRUE, 100, 1, nullptr, nullptr, 0, &handle, nullptr,
                               IID_IUnknown, nullptr),
              E_INVALIDARG);

    LONG bias = -60;
    FLOAT deadband = 150.0f; // out of range, stored as given
    ASSERT_EQ(server->AddGroup(ToOle(u"G"), FALSE, 250, 99, &bias, &deadband, 0x407, &handle,
                               nullptr, IID_IOPCGroupStateMgt, &unk),
              S_OK);
    Ref<IOPCGroupStateMgt> state(reinterpret_cast<IOPCGroupStateMgt *>(unk));
    DWORD rate = 0, lcid = 0;
    BOOL active = TRUE;
    LONG gotBias = 0;
    FLOAT gotDeadband = 0;
    OPCHANDLE client = 0, serverHandle = 0;
    ASSERT_EQ(state->GetState(&rate, &active, nullptr, &gotBias, &gotDeadband, &lcid, &client,
                              &serverHandle),
              S_OK);
    EXPECT_EQ(rate, 250u);
    EXPECT_EQ(active, FALSE);
    EXPECT_EQ(gotBias, -60);
    EXPECT_EQ(gotDeadband, 150.0f);
    EXPECT_EQ(lcid, 0x407u);
    EXPECT_EQ(client, 99u);
    EXPECT_EQ(serverHandle, handle);
    EXPECT_NE(handle, 0u);

    // A failed final query leaves the group registered under its handle.
    OPCHANDLE kept = 0;
    EXPECT_EQ(server->AddGroup(ToOle(u"H"), TRUE, 100, 1, nullptr, nullptr, 0, &kept, nullptr,
                               IID_IOPCServer, &unk),
              E_NOINTERFACE);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(static_cast<OServer *>(server.get())->GroupCount(), 2u);
    EXPECT_EQ(server->RemoveGroup(kept, FALSE), S_OK);
}

TEST_F(ServerTest, ReportsItsStatus)
{
    testing::FakeClock clock;
    serverStartTime = FILETIME{0x1234, 0x5678};
    Ref<IOPCServer> server = MakeServer();
    OPCSERVERSTATUS *status = reinterpret_cast<OPCSERVERSTATUS *>(1);
    EXPECT_EQ(server->GetStatus(nullptr), E_INVALIDARG);
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->ftStartTime.dwLowDateTime, 0x1234u);
    EXPECT_EQ(status->ftStartTime.dwHighDateTime, 0x5678u);
    uint64_t now = (uint64_t(status->ftCurrentTime.dwHighDateTime) << 32) |
                   status->ftCurrentTime.dwLowDateTime;
    EXPECT_EQ(now, testing::FakeClock::kDefaultSystemTime);
    EXPECT_EQ(status->ftLastUpdateTime.dwLowDateTime, 0u);
    EXPECT_EQ(status->ftLastUpdateTime.dwHighDateTime, 0u);
    EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status->dwGroupCount, 0u);
    EXPECT_EQ(status->dwBandWidth, 0u);
    EXPECT_EQ(status->wMajorVersion, 2);
    EXPECT_EQ(status->wMinorVersion, 1);
    EXPECT_EQ(status->wBuildNumber, 1);
    EXPECT_EQ(OleView(status->szVendorInfo), u"Halmbrook in-process Modbus OPC Server");
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);

    Ref<IOPCItemMgt> a, b;
    AddGroup(server.get(), nullptr, a);
    AddGroup(server.get(), nullptr, b);
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwGroupCount, 2u);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    serverStartTime = FILETIME{0, 0};
}

TEST_F(ServerTest, RemovesOnlyItsOwnLiveGroups)
{
    Ref<IOPCServer> server = MakeServer();
    Ref<IOPCServer> other = MakeServer();
    Ref<IOPCItemMgt> mine, theirs;
    OPCHANDLE handle = 0, foreign = 0;
    ASSERT_EQ(AddGroup(server.get(), u"A", mine, &handle), S_OK);
    ASSERT_EQ(AddGroup(other.get(), u"A", theirs, &foreign), S_OK);
    EXPECT_NE(handle, foreign);

    EXPECT_EQ(server->RemoveGroup(0, FALSE), E_INVALIDARG);
    EXPECT_EQ(server->RemoveGroup(foreign, FALSE), E_INVALIDARG);
    EXPECT_EQ(server->RemoveGroup(handle, TRUE), S_OK);
    EXPECT_EQ(server->RemoveGroup(handle, TRUE), E_INVALIDARG);

    // The client's reference keeps the removed group working, unregistered.
    Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(mine, IID_IOPCGroupStateMgt);
    EXPECT_EQ(state->SetName(ToOle(u"Renamed")), S_OK);
    Ref<IUnknown> found;
    EXPECT_EQ(server->GetGroupByName(ToOle(u"Renamed"), IID_IUnknown, found.OutUnknown()),
              E_INVALIDARG);
    EXPECT_EQ(static_cast<OServer *>(server.get())->GroupCount(), 0u);
    EXPECT_EQ(static_cast<OServer *>(other.get())->GroupCount(), 1u);
}

TEST_F(ServerTest, FindsGroupsByExactName)
{
    Ref<IOPCServer> server = MakeServer();
    Ref<IOPCItemMgt> group;
    ASSERT_EQ(AddGroup(server.get(), u"Boiler", group), S_OK);
    struct Case {
        const char16_t *name;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"Boiler", S_OK},   {u"boiler", E_INVALIDARG}, {u"Boil", E_INVALIDARG},
        {u"", E_INVALIDARG}, {nullptr, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        LPUNKNOWN unk = reinterpret_cast<LPUNKNOWN>(1);
        EXPECT_EQ(server->GetGroupByName(reinterpret_cast<LPCWSTR>(c.name), IID_IOPCItemMgt, &unk),
                  c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(unk, static_cast<IUnknown *>(group.get()));
            unk->Release();
        } else {
            EXPECT_EQ(unk, nullptr);
        }
    }
    LPUNKNOWN unk = nullptr;
    EXPECT_EQ(server->GetGroupByName(ToOle(u"Boiler"), IID_IOPCServer, &unk), E_NOINTERFACE);
    EXPECT_EQ(server->GetGroupByName(ToOle(u"Boiler"), IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST_F(ServerTest, UnsupportedCallsSayNotImplemented)
{
    Ref<IOPCServer> server = MakeServer();
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(server->GetErrorString(E_FAIL, 0x800, &text), E_NOTIMPL);
    EXPECT_EQ(text, nullptr);
    LPUNKNOWN unk = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IUnknown, &unk), E_NOTIMPL);
    EXPECT_EQ(unk, nullptr);
}

TEST_F(ServerTest, GroupOutlivesItsServer)
{
    Ref<IOPCServer> server = MakeServer();
    Ref<IOPCItemMgt> group;
    ASSERT_EQ(AddGroup(server.get(), u"Kept", group), S_OK);
    Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(group, IID_IOPCGroupStateMgt);
    server.Reset();
    EXPECT_EQ(ServerListSize(), 0u);

    EXPECT_EQ(state->SetName(ToOle(u"Still here")), S_OK);
    EXPECT_EQ(GroupName(group.get()), u"Still here");
    DWORD revised = 0;
    DWORD rate = 5;
    EXPECT_EQ(state->SetState(&rate, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(revised, 10u);
    // Cloning needs the server, which is gone.
    LPUNKNOWN clone = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_EQ(state->CloneGroup(nullptr, IID_IUnknown, &clone), E_FAIL);
    EXPECT_EQ(clone, nullptr);
}

} // namespace
} // namespace quenlor
