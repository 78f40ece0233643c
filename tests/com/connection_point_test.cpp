#include "com/connection_point.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/opc_da.h"

namespace quenlor {
namespace {

// A COM object of one interface that counts its references.
template <class Interface> class Counted : public Interface {
public:
    explicit Counted(const IID &iid) : iid_(iid) {}
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != iid_) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<Interface *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }

    std::atomic<ULONG> refs{0};

private:
    const IID &iid_;
};

// A client's data callback that counts the changes it is told of.
class DataSink final : public Counted<IOPCDataCallback> {
public:
    DataSink() : Counted(IID_IOPCDataCallback) {}
    STDMETHOD(OnDataChange)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE *, VARIANT *, WORD *, FILETIME *,
     HRESULT *) override
    {
        ++changes;
        return S_OK;
    }
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE *, VARIANT *, WORD *, FILETIME *,
     HRESULT *) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE *, HRESULT *) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return E_NOTIMPL; }

    std::atomic<int> changes{0};
};

// A container with one point for data callbacks.
class Container final : public Counted<IConnectionPointContainer> {
public:
    Container() : Counted(IID_IConnectionPointContainer) {}
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints **) override { return E_NOTIMPL; }
    STDMETHOD(FindConnectionPoint)(REFIID, IConnectionPoint **) override { return E_NOTIMPL; }

    ConnectionPoint point{*this, IID_IOPCDataCallback};
};

void Notify(IOPCDataCallback *sink)
{
    EXPECT_EQ(sink->OnDataChange(0, 1, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_OK);
}

TEST(ConnectionPoint, CountsOnItsContainerAndNamesItsInterface)
{
    Container container;
    IConnectionPoint &point = container.point;
    EXPECT_EQ(point.AddRef(), 1u);
    EXPECT_EQ(container.refs, 1u);
    EXPECT_EQ(point.Release(), 0u);

    IID iid{};
    ASSERT_EQ(point.GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == IID_IOPCDataCallback);
    IConnectionPointContainer *found = nullptr;
    ASSERT_EQ(point.GetConnectionPointContainer(&found), S_OK);
    EXPECT_EQ(found, &container);
    found->Release();
    EXPECT_EQ(container.refs, 0u);
}

TEST(ConnectionPoint, SnapshotKeepsItsSinksCallableAfterUnadvise)
{
    Container container;
    DataSink first;
    DataSink second;
    DWORD firstCookie = 0;
    DWORD secondCookie = 0;
    ASSERT_EQ(container.point.Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(container.point.Advise(&second, &secondCookie), S_OK);
    {
        SinkSnapshot<IOPCDataCallback> sinks = container.point.Sinks<IOPCDataCallback>();
        ASSERT_EQ(sinks.size(), 2u);
        EXPECT_EQ(first.refs, 2u);
        EXPECT_EQ(sinks.Cookie(0), firstCookie);
        EXPECT_EQ(sinks.Cookie(1), secondCookie);

        ASSERT_EQ(container.point.Unadvise(firstCookie), S_OK);
        EXPECT_EQ(first.refs, 1u);
        for (size_t i = 0; i < sinks.size(); ++i) {
            Notify(sinks[i]);
        }
        EXPECT_EQ(first.changes, 1);
        EXPECT_EQ(second.changes, 1);
    }
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 1u);
    EXPECT_TRUE(container.point.Sinks<IOPCDataCallback>().size() == 1);

    container.point.Clear();
    EXPECT_EQ(second.refs, 0u);
    EXPECT_TRUE(container.point.Sinks<IOPCDataCallback>().empty());
    EXPECT_EQ(container.point.Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
}

TEST(SinkTable, RefusesSinksOfAnotherInterfaceAndUnknownCookies)
{
    SinkTable table(IID_IOPCDataCallback);
    Container other;
    DWORD cookie = 7;
    EXPECT_EQ(table.Advise(&other, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(other.refs, 0u);

    DataSink sink;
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
    DataSink sink;
    {
        SinkTable table(IID_IOPCDataCallback);
        DWORD cookie = 0;
        ASSERT_EQ(table.Advise(&sink, &cookie), S_OK);
        ASSERT_EQ(table.Advise(&sink, &cookie), S_OK);
        EXPECT_EQ(sink.refs, 2u);
    }
    EXPECT_EQ(sink.refs, 0u);
}

} // namespace
} // namespace quenlor
