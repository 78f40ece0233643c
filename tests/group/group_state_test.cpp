#include "group/group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "com/module_lock.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::As;
using testing::GroupName;

class GroupStateTest : public ::testing::Test {
protected:
    GroupStateTest()
    {
        EXPECT_EQ(AddGroup(server.get(), u"Main", items, &handle, FALSE), S_OK);
        state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
    }

    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    Ref<IOPCGroupStateMgt> state;
    OPCHANDLE handle = 0;
};

TEST_F(GroupStateTest, AnswersExactlyItsInterfaces)
{
    const IID *supported[] = {&IID_IUnknown,
                              &IID_IOPCAsyncIO2,
                              &IID_IConnectionPointContainer,
                              &IID_IOPCGroupStateMgt,
                              &IID_IOPCPublicGroupStateMgt,
                              &IID_IOPCSyncIO,
                              &IID_IOPCAsyncIO,
                              &IID_IOPCItemMgt,
                              &IID_IDataObject};
    for (const IID *iid : supported) {
        Ref<IUnknown> p;
        EXPECT_EQ(items->QueryInterface(*iid, p.OutVoid()), S_OK);
    }
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(items->QueryInterface(IID_IOPCServer, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(items->QueryInterface(IID_IConnectionPoint, &p), E_NOINTERFACE);
    EXPECT_EQ(items->QueryInterface(IID_IOPCSyncIO, nullptr), E_POINTER);
}

TEST_F(GroupStateTest, SetStateStoresWhatIsGivenAndRevisesTheRate)
{
    struct Case {
        DWORD requested;
        DWORD revised;
    };
    const Case rates[] = {{5, 10}, {0, 10}, {10, 10}, {2500, 2500}};
    for (const Case &c : rates) {
        DWORD requested = c.requested;
        DWORD revised = 0;
        EXPECT_EQ(
            state->SetState(&requested, &revised, nullptr, nullptr, nullptr, nullptr, nullptr),
            S_OK);
        EXPECT_EQ(revised, c.revised);
    }
    // Only the revised-rate pointer: the current rate.
    DWORD revised = 0;
    EXPECT_EQ(state->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(revised, 2500u);

    LONG bias = 120;
    FLOAT deadband = -5.0f;
    DWORD lcid = 0x40C;
    OPCHANDLE client = 4242;
    EXPECT_EQ(state->SetState(nullptr, nullptr, nullptr, &bias, &deadband, &lcid, &client), S_OK);
    LONG gotBias = 0;
    FLOAT gotDeadband = 0;
    DWORD gotLcid = 0;
    OPCHANDLE gotClient = 0, gotServer = 0;
    EXPECT_EQ(state->GetState(nullptr, nullptr, nullptr, &gotBias, &gotDeadband, &gotLcid,
                              &gotClient, &gotServer),
              S_OK);
    EXPECT_EQ(gotBias, 120);
    EXPECT_EQ(gotDeadband, -5.0f);
    EXPECT_EQ(gotLcid, 0x40Cu);
    EXPECT_EQ(gotClient, 4242u);
    EXPECT_EQ(gotServer, handle);
    EXPECT_EQ(
        state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        S_OK);
}

TEST_F(GroupStateTest, ActivationSucceedsWithNothingPending)
{
    BOOL on = TRUE, off = FALSE;
    // Inactive to active with nothing pending: the state is stored, S_OK.
    EXPECT_EQ(state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
    // Already active: S_OK, nothing delivered.
    EXPECT_EQ(state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(state->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr), S_OK);
    BOOL active = TRUE;
    state->GetState(nullptr, &active, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, FALSE);
}

TEST_F(GroupStateTest, ADefaultGroupReportsZeroBiasAndDeadband)
{
    LONG bias = 7;
    FLOAT deadband = 7;
    state->GetState(nullptr, nullptr, nullptr, &bias, &deadband, nullptr, nullptr, nullptr);
    EXPECT_EQ(bias, 0);
    EXPECT_EQ(deadband, 0.0f);
}

TEST_F(GroupStateTest, SetNameKeepsNamesUniqueWithinTheServer)
{
    Ref<IOPCItemMgt> other;
    ASSERT_EQ(AddGroup(server.get(), u"Other", other), S_OK);
    struct Case {
        const char16_t *name;
        HRESULT expected;
        const char16_t *after;
    };
    const Case cases[] = {
        {u"Main", S_OK, u"Main"},   {u"Other", OPC_E_DUPLICATENAME, u"Main"},
        {u"other", S_OK, u"other"}, {u"", S_OK, u""},
        {nullptr, E_FAIL, u""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(state->SetName(reinterpret_cast<LPCWSTR>(c.name)), c.expected);
        EXPECT_EQ(GroupName(items.get()), c.after);
    }
    // The server finds the group under its new name.
    ASSERT_EQ(state->SetName(ToOle(u"Renamed")), S_OK);
    Ref<IUnknown> found;
    EXPECT_EQ(server->GetGroupByName(ToOle(u"Renamed"), IID_IOPCItemMgt, found.OutUnknown()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IUnknown *>(items.get()));
}

TEST_F(GroupStateTest, CloneIsAnInactiveCopyWithoutItems)
{
    testing::TestDocument &doc = document;
    ODevice *device = doc.AddDevice(u"Sim");
    doc.AddTag(device, u"T", kRegOutput, 0);
    doc.Resolve();
    LONG bias = 30;
    FLOAT deadband = 2.5f;
    DWORD rate = 250;
    DWORD lcid = 0x407;
    OPCHANDLE client = 5;
    BOOL on = TRUE;
    state->SetState(&rate, nullptr, &on, &bias, &deadband, &lcid, &client);
    OPCITEMDEF def{nullptr, ToOle(const_cast<char16_t *>(u"Sim.T")), TRUE, 1, 0, nullptr, VT_EMPTY,
                   0};
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    Ref<IOPCGroupStateMgt> clone;
    ASSERT_EQ(state->CloneGroup(nullptr, IID_IOPCGroupStateMgt, clone.OutUnknown()), S_OK);
    DWORD gotRate = 0, gotLcid = 0;
    BOOL active = TRUE;
    LONG gotBias = 0;
    FLOAT gotDeadband = 0;
    OPCHANDLE gotClient = 0, cloneHandle = 0;
    LPWSTR name = nullptr;
    ASSERT_EQ(clone->GetState(&gotRate, &active, &name, &gotBias, &gotDeadband, &gotLcid,
                              &gotClient, &cloneHandle),
              S_OK);
    EXPECT_EQ(OleView(name), u"Group1");
    CoTaskMemFree(name);
    EXPECT_EQ(gotRate, 250u);
    EXPECT_EQ(active, FALSE);
    EXPECT_EQ(gotBias, 30);
    EXPECT_EQ(gotDeadband, 2.5f);
    EXPECT_EQ(gotLcid, 0x407u);
    EXPECT_EQ(gotClient, 5u);
    EXPECT_NE(cloneHandle, handle);
    Ref<IOPCItemMgt> cloneItems = As<IOPCItemMgt>(clone, IID_IOPCItemMgt);
    EXPECT_EQ(static_cast<OGroup *>(cloneItems.get())->ItemRecordCount(), 0u);

    LPUNKNOWN unk = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_EQ(state->CloneGroup(ToOle(u"Main"), IID_IUnknown, &unk), OPC_E_DUPLICATENAME);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(state->CloneGroup(ToOle(u"Copy"), IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST_F(GroupStateTest, HasNoPublicState)
{
    Ref<IOPCPublicGroupStateMgt> pub =
        As<IOPCPublicGroupStateMgt>(items, IID_IOPCPublicGroupStateMgt);
    BOOL isPublic = TRUE;
    EXPECT_EQ(pub->GetState(&isPublic), S_OK);
    EXPECT_EQ(isPublic, FALSE);
    EXPECT_EQ(pub->GetState(nullptr), E_INVALIDARG);
    EXPECT_EQ(pub->MoveToPublic(), E_NOTIMPL);
}

TEST_F(GroupStateTest, EnableFlagIsKept)
{
    Ref<IOPCAsyncIO2> async = As<IOPCAsyncIO2>(items, IID_IOPCAsyncIO2);
    BOOL enabled = FALSE;
    EXPECT_EQ(async->GetEnable(&enabled), S_OK);
    EXPECT_EQ(enabled, TRUE);
    EXPECT_EQ(async->SetEnable(FALSE), S_OK);
    EXPECT_EQ(async->GetEnable(&enabled), S_OK);
    EXPECT_EQ(enabled, FALSE);
    EXPECT_EQ(async->GetEnable(nullptr), E_INVALIDARG);
}

TEST(GroupLife, DestructionEndsALongWaitAtOnce)
{
    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    int32_t before = ModuleLockCount();
    Ref<IOPCItemMgt> group;
    OPCHANDLE handle = 0;
    // A minute between cycles: only the stop event can end the wait well
    // within the bound below, which a loaded machine keeps.
    ASSERT_EQ(AddGroup(server.get(), nullptr, group, &handle, TRUE, 60000), S_OK);
    // One count for the group, one for its update thread.
    EXPECT_EQ(ModuleLockCount(), before + 2);
    const auto start = std::chrono::steady_clock::now();
    group.Reset();
    ASSERT_EQ(server->RemoveGroup(handle, FALSE), S_OK);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ModuleLockCount(), before);
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "the update thread ended at once";
}

} // namespace
} // namespace quenlor
