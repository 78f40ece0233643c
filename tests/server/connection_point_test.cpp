#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "com/module_lock.h"
#include "common/opc_common.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;

// A client's shutdown sink that counts its references and calls.
class Sink final : public IOPCShutdown {
public:
    explicit Sink(bool shutdown = true) : shutdown_(shutdown) {}
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown || (shutdown_ && riid == IID_IOPCShutdown)) {
            *ppv = static_cast<IOPCShutdown *>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(ShutdownRequest)(LPCWSTR) override
    {
        ++requests;
        return S_OK;
    }

    std::atomic<ULONG> refs{0};
    std::atomic<int> requests{0};

private:
    bool shutdown_;
};

class ConnectionPointTest : public ::testing::Test {
protected:
    ConnectionPointTest()
    {
        Ref<IConnectionPointContainer> container =
            As<IConnectionPointContainer>(server, IID_IConnectionPointContainer);
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, point.Out()), S_OK);
    }

    std::vector<IUnknown *> Connections()
    {
        Ref<IEnumConnections> connections;
        EXPECT_EQ(point->EnumConnections(connections.Out()), S_OK);
        std::vector<IUnknown *> sinks;
        CONNECTDATA data[16];
        ULONG fetched = 0;
        connections->Next(16, data, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            sinks.push_back(data[i].pUnk);
            data[i].pUnk->Release();
        }
        return sinks;
    }

    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IConnectionPoint> point;
};

TEST_F(ConnectionPointTest, OffersOnlyTheShutdownPoint)
{
    Ref<IConnectionPointContainer> container =
        As<IConnectionPointContainer>(server, IID_IConnectionPointContainer);
    IConnectionPoint *cp = reinterpret_cast<IConnectionPoint *>(1);
    EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, &cp), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, nullptr), E_POINTER);

    IID iid = IID_NULL;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == IID_IOPCShutdown);
    Ref<IConnectionPointContainer> back;
    EXPECT_EQ(point->GetConnectionPointContainer(back.Out()), S_OK);
    EXPECT_EQ(back.get(), container.get());
    void *other = nullptr;
    EXPECT_EQ(point->QueryInterface(IID_IOPCServer, &other), E_NOINTERFACE);

    // The enumerator lists the one point; Skip, Reset and Clone as usual.
    Ref<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
    IConnectionPoint *listed[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.get());
    listed[0]->Release();
    EXPECT_EQ(points->Skip(1), S_FALSE);
    EXPECT_EQ(points->Reset(), S_OK);
    EXPECT_EQ(points->Skip(1), S_OK);
    Ref<IEnumConnectionPoints> copy;
    ASSERT_EQ(points->Clone(copy.Out()), S_OK);
    EXPECT_EQ(copy->Next(1, listed, &fetched), S_FALSE); // the copy keeps the position
    EXPECT_EQ(fetched, 0u);
}

TEST_F(ConnectionPointTest, ReusesFreedSlotsAndIssuesDistinctCookies)
{
    Sink sinks[4];
    DWORD cookies[4] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(point->Advise(&sinks[i], &cookies[i]), S_OK);
        EXPECT_NE(cookies[i], 0u);
    }
    EXPECT_NE(cookies[0], cookies[1]);
    EXPECT_NE(cookies[1], cookies[2]);
    ASSERT_EQ(point->Unadvise(cookies[1]), S_OK);
    EXPECT_EQ(point->Unadvise(cookies[1]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(point->Advise(&sinks[3], &cookies[3]), S_OK);

    // The fourth sink took the second one's slot.
    std::vector<IUnknown *> listed = Connections();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], static_cast<IUnknown *>(&sinks[0]));
    EXPECT_EQ(listed[1], static_cast<IUnknown *>(&sinks[3]));
    EXPECT_EQ(listed[2], static_cast<IUnknown *>(&sinks[2]));
    EXPECT_EQ(sinks[1].refs.load(), 0u);

    // The same sink advised twice gets two cookies, each undone on its own.
    DWORD again = 0;
    ASSERT_EQ(point->Advise(&sinks[0], &again), S_OK);
    EXPECT_NE(again, cookies[0]);
    EXPECT_EQ(point->Unadvise(again), S_OK);
    EXPECT_EQ(sinks[0].refs.load(), 1u);

    // Released with the server, never asked to shut down.
    point.Reset();
    server.Reset();
    for (Sink &sink : sinks) {
        EXPECT_EQ(sink.refs.load(), 0u);
        EXPECT_EQ(sink.requests.load(), 0);
    }
}

TEST_F(ConnectionPointTest, GrowsPastFourSlots)
{
    std::vector<Sink> sinks(9);
    for (Sink &sink : sinks) {
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    }
    EXPECT_EQ(Connections().size(), 9u);
    point.Reset();
    server.Reset();
}

TEST_F(ConnectionPointTest, RefusesSinksWithoutTheShutdownInterface)
{
    Sink plain(false);
    DWORD cookie = 99;
    EXPECT_EQ(point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(plain.refs.load(), 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->Advise(&plain, nullptr), E_POINTER);
    EXPECT_EQ(point->EnumConnections(nullptr), E_POINTER);
}

TEST_F(ConnectionPointTest, EnumeratorsKeepTheModuleAndTheirSinks)
{
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    int32_t before = ModuleLockCount();
    Ref<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.Out()), S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    // The snapshot still holds the sink it listed.
    EXPECT_EQ(sink.refs.load(), 1u);
    connections.Reset();
    EXPECT_EQ(sink.refs.load(), 0u);
    EXPECT_EQ(ModuleLockCount(), before);
    point.Reset();
    server.Reset();
}

} // namespace
} // namespace quenlor
