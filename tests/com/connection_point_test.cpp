#include "com/connection_point.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/opc_common.h"

namespace quenlor {
namespace {

// A shutdown sink that counts its references and calls.
class Sink final : public IOPCShutdown {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IOPCShutdown) {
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
};

// A container whose point counts its references on it.
class Container final : public IConnectionPointContainer {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
            *ppv = static_cast<IConnectionPointContainer *>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints **) override { return E_NOTIMPL; }
    STDMETHOD(FindConnectionPoint)(REFIID, IConnectionPoint **) override { return E_NOTIMPL; }

    std::atomic<ULONG> refs{0};
    ConnectionPoint point{*this, IID_IOPCShutdown};
};

TEST(ConnectionPoint, CountsOnItsContainerAndNamesItsInterface)
{
    Container container;
    IConnectionPoint &point = container.point;
    EXPECT_EQ(point.AddRef(), 1u);
    EXPECT_EQ(container.refs, 1u);
    EXPECT_EQ(point.Release(), 0u);

    IID iid{};
    ASSERT_EQ(point.GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == IID_IOPCShutdown);
    IConnectionPointContainer *found = nullptr;
    ASSERT_EQ(point.GetConnectionPointContainer(&found), S_OK);
    EXPECT_EQ(found, &container);
    found->Release();
    EXPECT_EQ(container.refs, 0u);
}

TEST(ConnectionPoint, SnapshotKeepsItsSinksCallableAfterUnadvise)
{
    Container container;
    Sink first;
    Sink second;
    DWORD firstCookie = 0;
    DWORD secondCookie = 0;
    ASSERT_EQ(container.point.Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(container.point.Advise(&second, &secondCookie), S_OK);
    {
        SinkSnapshot<IOPCShutdown> sinks = container.point.Sinks<IOPCShutdown>();
        ASSERT_EQ(sinks.size(), 2u);
        EXPECT_EQ(first.refs, 2u);
        EXPECT_EQ(sinks.Cookie(0), firstCookie);
        EXPECT_EQ(sinks.Cookie(1), secondCookie);

        ASSERT_EQ(container.point.Unadvise(firstCookie), S_OK);
        EXPECT_EQ(first.refs, 1u);
        for (size_t i = 0; i < sinks.size(); ++i) {
            EXPECT_EQ(sinks[i]->ShutdownRequest(OLESTR("x")), S_OK);
        }
        EXPECT_EQ(first.requests, 1);
        EXPECT_EQ(second.requests, 1);
    }
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 1u);
    EXPECT_TRUE(container.point.Sinks<IOPCShutdown>().size() == 1);

    container.point.Clear();
    EXPECT_EQ(second.refs, 0u);
    EXPECT_TRUE(container.point.Sinks<IOPCShutdown>().empty());
    EXPECT_EQ(container.point.Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
}

TEST(SinkTable, RefusesZeroAndUnknownCookies)
{
    SinkTable table(IID_IOPCShutdown);
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(table.Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(table.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(table.Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(table.Unadvise(cookie), S_OK);
    EXPECT_EQ(table.Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink.refs, 0u);
}

TEST(SinkTable, DestructionReleasesEverySink)
{
    Sink sink;
    {
        SinkTable table(IID_IOPCShutdown);
        DWORD cookie = 0;
        ASSERT_EQ(table.Advise(&sink, &cookie), S_OK);
        ASSERT_EQ(table.Advise(&sink, &cookie), S_OK);
        EXPECT_EQ(sink.refs, 2u);
    }
    EXPECT_EQ(sink.refs, 0u);
}

} // namespace
} // namespace quenlor
