/*
 * Drives a group through its COM interfaces and checks what subscribers receive by callback, by
 * advise connection or through the data object. Where updates are needed, a test creates the group
 * inactive, adds items, connects recording sinks and only then activates it, so that no cycle runs
 * before a sink is in place. Cycles, refreshes and accepted writes mark items, and a delivery
 * takes those marks away. Who is served first, and whether a delivery went out, therefore decides
 * what later callbacks and streams contain. Tests synchronise on the number or kind of records a
 * sink holds, not on fixed sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "com/module_lock.h"
#include "tests/fixtures/delivery_rig.h"

namespace quenlor {
namespace {

using testing::AdviseRecord;
using testing::CallbackKind;
using testing::CallbackRecord;
using testing::As;
using testing::Def;
using testing::DeliveryRig;
using testing::RecordingAdviseSink;
using testing::RecordingDataCallback;
using testing::SinkHold;
using testing::StreamDword;
using testing::StreamFormat;
using testing::StreamWord;
using testing::WaitLog;

// The rig is a base class, so test bodies use its helpers and interface pointers unqualified. The
// framework builds a new fixture object for each test, so no group, sink or stored value carries
// over.
class DeliveryTest : public ::testing::Test, public DeliveryRig {};

TEST_F(DeliveryTest, CallbackSinksTakePrecedenceOverAdviseConnections)
{
    SinkHold<RecordingDataCallback> callback;
    SinkHold<RecordingAdviseSink> advise;
    // The group starts inactive so that both sinks are connected before the first update;
    // otherwise an early cycle could find only one of them.
    MakeGroup(FALSE, 10);
    Add({Def(u"Sim.Out", 1)});
    DWORD cookie = Advise(callback.get());
    DAdvise(advise.get(), cfData);
    WaitLog log;
    SetActive(TRUE);
    // Three callbacks must have arrived before the zero below means anything: the advise
    // connection was passed over on real deliveries, not merely not reached yet.
    ASSERT_TRUE(callback->WaitFor(3));
    EXPECT_EQ(advise->Count(), 0u);
    // Without the callback sink the advise connection takes over.
    ASSERT_EQ(Point()->Unadvise(cookie), S_OK);
    ASSERT_TRUE(advise->WaitFor(1));
    AdviseRecord record = advise->Records()[0];
    EXPECT_EQ(record.format.cfFormat, cfData);
    EXPECT_EQ(record.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // The stream carries the client's group handle at offset 8, after the size and the item count.
    // It is the same 77 that a callback reports as its group.
    EXPECT_EQ(StreamDword(record.bytes, 8), 77u);
}

TEST_F(DeliveryTest, SetEnableFalseStopsUpdatesButARefreshIsStillAnswered)
{
    SinkHold<RecordingDataCallback> sink;
    StoreReal(real, 50);
    MakeGroup(FALSE, 10, 10.0f);
    std::vector<OPCHANDLE> handles = Add({Def(u"Sim.Real", 1), Def(u"Sim.Out", 2)});
    Advise(sink.get());
    // Callbacks are switched off before activation, so not even the first cycle can send one and
    // the count below must be exactly zero.
    ASSERT_EQ(io2->SetEnable(FALSE), S_OK);
    BOOL enabled = TRUE;
    ASSERT_EQ(io2->GetEnable(&enabled), S_OK);
    EXPECT_EQ(enabled, FALSE);
    EXPECT_EQ(io2->GetEnable(nullptr), E_INVALIDARG);
    WaitLog log;
    SetActive(TRUE);
    // Time has to pass with the group active, or a count of zero would only show that no cycle had
    // run yet.
    log.Pass(5);
    EXPECT_EQ(sink->Count(), 0u);
    // The deadband item was marked by the first cycle only, and that mark
    // was cleared although no callback went out: a read of Sim.Out
    // completes with Sim.Out alone.
    DWORD cancelId = 0;
    HRESULT *errors = nullptr;
    // Calls take the server handle returned by Add, while callbacks report the client handle given
    // in Def. The second entry is Sim.Out, so the read must come back with client handle 2.
    OPCHANDLE outHandle = handles[1];
    ASSERT_EQ(io2->Read(1, &outHandle, 8, &cancelId, &errors), S_OK);
    // The error array is allocated by the server and belongs to the caller, here and after the
    // other calls that return one.
    CoTaskMemFree(errors);
    CallbackRecord read;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::ReadComplete, read));
    EXPECT_EQ(read.transactionId, 8u);
    ASSERT_EQ(read.count, 1u);
    EXPECT_EQ(read.items[0].clientHandle, 2u);
    // A refresh with a transaction ID reaches OnDataChange all the same.
    ASSERT_EQ(io2->Refresh2(OPC_DS_CACHE, 9, &cancelId), S_OK);
    CallbackRecord refresh;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::DataChange, refresh));
    EXPECT_EQ(refresh.transactionId, 9u);
    EXPECT_EQ(refresh.count, 2u); // a refresh marks every active item
}

TEST_F(DeliveryTest, DeliveredValuesQualitiesAndMasterResults)
{
    SinkHold<RecordingDataCallback> sink;
    Store(out, testing::MakeI2(7));
    // An hour between cycles: after the first, empty one nothing is polled.
    MakeGroup(TRUE, 3600000);
    WaitLog log;
    // The first cycle has to be over before the items are added. If it ran later it could poll and
    // deliver them, and the next cycle is too far off to interfere.
    log.WaitFor(1);
    // One row per item: the definition with the requested type, then the type, value, quality and
    // error expected back. Sim.Out holds the 16-bit integer 7 and is asked for as three other
    // types. Plc.Idle was never polled, so it converts to date 0.0 and has quality 0x40
    // (uncertain) instead of 0xC0 (good), yet no error.
    struct Case {
        OPCITEMDEF def;
        VARTYPE vt;
        double value;
        WORD quality;
        HRESULT error;
    } cases[] = {
        {Def(u"Sim.Out", 1, VT_R8), VT_R8, 7.0, 0xC0, S_OK},
        {Def(u"Sim.Out", 2, VT_UI1), VT_UI1, 7.0, 0xC0, S_OK},
        {Def(u"Sim.Out", 3, VT_BSTR), VT_BSTR, 7.0, 0xC0, S_OK},
        {Def(u"Plc.Idle", 4, VT_DATE), VT_DATE, 0.0, 0x40, S_OK},
    };
    std::vector<OPCITEMDEF> defs;
    for (const Case &c : cases) {
        defs.push_back(c.def);
    }
    std::vector<OPCHANDLE> handles = Add(defs);
    Advise(sink.get());
    // A version 1 cache read of an active group polls simulated tags and
    // takes the others as they are (never polled: uncertain); it completes
    // through OnReadComplete.
    DWORD transaction = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io1->Read(0, OPC_DS_CACHE, static_cast<DWORD>(handles.size()), handles.data(),
                        &transaction, &errors),
              S_OK);
    CoTaskMemFree(errors);
    CallbackRecord read;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::ReadComplete, read));
    EXPECT_EQ(read.transactionId, transaction);
    EXPECT_EQ(read.group, 77u);
    // The two master results are separate summaries. One item of 0x40 among four is enough for
    // S_FALSE here, while the master error stays S_OK because no item has an error of its own.
    EXPECT_EQ(read.masterQuality, S_FALSE); // not all good
    EXPECT_EQ(read.masterError, S_OK);
    ASSERT_EQ(read.count, 4u);
    for (const Case &c : cases) {
        bool found = false;
        // Items are matched by client handle, so the test does not depend on their order in the
        // callback; `found` catches one that is missing.
        for (const auto &item : read.items) {
            if (item.clientHandle == c.def.hClient) {
                found = true;
                EXPECT_EQ(item.value.vt(), c.vt) << c.def.hClient;
                EXPECT_EQ(item.value.AsDouble(), c.value) << c.def.hClient;
                EXPECT_EQ(item.quality, c.quality) << c.def.hClient;
                EXPECT_EQ(item.error, c.error) << c.def.hClient;
            }
        }
        EXPECT_TRUE(found) << c.def.hClient;
    }
}

TEST_F(DeliveryTest, AValueWithoutTheRequestedTypeGoesOutEmptyAndBad)
{
    SinkHold<RecordingDataCallback> sink;
    // -7 fits a signed 16-bit integer but not VT_UI1, which holds 0 to 255, so the first item
    // cannot be converted while the second, with no type requested, can.
    Store(out, testing::MakeI2(-7));
    MakeGroup(FALSE, 10);
    Add({Def(u"Sim.Out", 1, VT_UI1), Def(u"Sim.Out", 2)});
    Advise(sink.get());
    SetActive(TRUE);
    CallbackRecord change;
    // A data change may carry no items, so the loop passes over empty ones. It stops at the first
    // with content, which must hold both items.
    do {
        ASSERT_TRUE(sink->WaitForKind(CallbackKind::DataChange, change));
    } while (change.count == 0);
    ASSERT_EQ(change.count, 2u);
    // One failed conversion out of two items turns both master results to S_FALSE.
    EXPECT_EQ(change.masterQuality, S_FALSE);
    EXPECT_EQ(change.masterError, S_FALSE);
    for (const auto &item : change.items) {
        if (item.clientHandle == 1) {
            // The failure stays with its item: the value is emptied, the quality is bad and the
            // error names the type. The other item in the same callback keeps its own type, good
            // quality and S_OK.
            EXPECT_EQ(item.value.vt(), VT_EMPTY);
            EXPECT_EQ(item.quality, 0x00);
            EXPECT_EQ(item.error, OPC_E_BADTYPE);
        } else {
            EXPECT_EQ(item.value.vt(), VT_I2);
            EXPECT_EQ(item.quality, 0xC0);
            EXPECT_EQ(item.error, S_OK);
        }
    }
}

TEST_F(DeliveryTest, TheSecondAdviseConnectionGetsAStreamWithoutItems)
{
    SinkHold<RecordingAdviseSink> data;
    SinkHold<RecordingAdviseSink> timed;
    MakeGroup(FALSE, 10);
    Add({Def(u"Sim.Out", 1)});
    // Connection order matters. The first connection is served first and takes the marks, so the
    // second finds none left and gets a stream with only the group header.
    DAdvise(data.get(), cfData);
    DAdvise(timed.get(), cfDataTime);
    SetActive(TRUE);
    // The wait is on the sink served last. The size check further down still guards the other list
    // before it is indexed.
    ASSERT_TRUE(timed->WaitFor(2));
    SetActive(FALSE);
    std::vector<AdviseRecord> first = data->Records();
    std::vector<AdviseRecord> second = timed->Records();
    ASSERT_GE(first.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first[i].format.cfFormat, cfData);
        EXPECT_EQ(StreamDword(first[i].bytes, 4), 1u);
        // The first field is the total size: a 20-byte group header, a 12-byte item header (this
        // format has no timestamp) and a 24-byte VARIANT, 56 bytes for one item.
        EXPECT_EQ(StreamDword(first[i].bytes, 0), 20u + 12 + 24);
        EXPECT_EQ(second[i].format.cfFormat, cfDataTime);
        EXPECT_EQ(StreamDword(second[i].bytes, 4), 0u);
        EXPECT_EQ(StreamDword(second[i].bytes, 0), 20u);
    }
}

TEST_F(DeliveryTest, GetDataTakesTheMarkedItems)
{
    // With an hour between cycles, and the first one over before the item is added, the write
    // below is the only thing that can mark it.
    MakeGroup(TRUE, 3600000);
    WaitLog log;
    log.WaitFor(1);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 5)});
    // A synchronous write that the device accepts marks its item.
    auto sync = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
    VARIANT value = testing::MakeI2(12);
    HRESULT *errors = nullptr;
    ASSERT_EQ(sync->Write(1, h.data(), &value, &errors), S_OK);
    CoTaskMemFree(errors);
    FORMATETC format = StreamFormat(cfDataTime);
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    std::vector<uint8_t> bytes(GlobalSize(medium.hGlobal));
    // The bytes are copied out before the medium is released, because releasing it frees the
    // global memory they lie in.
    std::memcpy(bytes.data(), GlobalLock(medium.hGlobal), bytes.size());
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    ASSERT_EQ(StreamDword(bytes, 4), 1u);
    // Offset 12 is the transaction ID, zero because no asynchronous request is behind this stream.
    // Offset 20 is where the first item header starts, with the client handle 5.
    EXPECT_EQ(StreamDword(bytes, 12), 0u);
    EXPECT_EQ(StreamDword(bytes, 20), 5u);
    // The mark is gone: a second stream is empty.
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    EXPECT_EQ(GlobalSize(medium.hGlobal), 20u);
    ReleaseStgMedium(&medium);
}

TEST_F(DeliveryTest, DataObjectRefusals)
{
    MakeGroup(FALSE);
    SinkHold<RecordingAdviseSink> sink;
    // Pairs a clipboard format and a medium with the expected answer. The last row shows that a
    // known format with the wrong medium gets DV_E_TYMED, not DV_E_FORMATETC.
    struct Query {
        UINT format;
        DWORD tymed;
        HRESULT result;
    } queries[] = {{cfData, TYMED_HGLOBAL, S_OK},
                   {cfDataTime, TYMED_HGLOBAL, S_OK},
                   {cfWriteComplete, TYMED_HGLOBAL, DV_E_FORMATETC},
                   {1, TYMED_HGLOBAL, DV_E_FORMATETC},
                   {cfData, TYMED_ISTREAM, DV_E_TYMED}};
    for (const Query &q : queries) {
        FORMATETC f = StreamFormat(q.format);
        f.tymed = q.tymed;
        EXPECT_EQ(data->QueryGetData(&f), q.result) << q.format << " " << q.tymed;
        STGMEDIUM medium{};
        // GetData is tried only for the refused rows, where it must give the same code as
        // QueryGetData; there is then no medium to release.
        if (q.result != S_OK) {
            EXPECT_EQ(data->GetData(&f, &medium), q.result);
        }
    }
    EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);

    // Before any DAdvise there are no connections.
    IEnumSTATDATA *enumerator = nullptr;
    EXPECT_EQ(data->EnumDAdvise(&enumerator), OLE_E_NOCONNECTION);
    EXPECT_EQ(data->DUnadvise(1), OLE_E_NOCONNECTION);

    // Each row spoils one field of an otherwise acceptable request: the aspect, the index (which
    // must be -1) or the medium.
    struct Advise {
        DWORD aspect;
        LONG lindex;
        DWORD tymed;
        HRESULT result;
    } advises[] = {{DVASPECT_ICON, -1, TYMED_HGLOBAL, E_FAIL},
                   {DVASPECT_CONTENT, 0, TYMED_HGLOBAL, E_FAIL},
                   {DVASPECT_CONTENT, -1, TYMED_ISTREAM, E_FAIL}};
    for (const Advise &a : advises) {
        FORMATETC f = StreamFormat(cfData);
        f.dwAspect = a.aspect;
        f.lindex = a.lindex;
        f.tymed = a.tymed;
        // The cookie starts at 99 so that the zero checked afterwards proves that the refused call
        // cleared it.
        DWORD cookie = 99;
        EXPECT_EQ(data->DAdvise(&f, 0, sink.get(), &cookie), a.result);
        EXPECT_EQ(cookie, 0u);
    }
    // The write-complete format is accepted for an advise connection.
    DWORD first = DAdvise(sink.get(), cfWriteComplete);
    DWORD second = DAdvise(sink.get(), cfData);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    // One reference belongs to the holder and one to each of the two connections, so the refused
    // attempts above kept none.
    EXPECT_EQ(sink->References(), 3u);
    ASSERT_EQ(data->EnumDAdvise(&enumerator), S_OK);
    STATDATA listed[3]{};
    ULONG fetched = 0;
    // Asking for three when two exist gives S_FALSE with the count in `fetched`. The connections
    // come in the order in which they were made.
    EXPECT_EQ(enumerator->Next(3, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(listed[0].dwConnection, first);
    EXPECT_EQ(listed[0].formatetc.cfFormat, cfWriteComplete);
    EXPECT_EQ(listed[1].dwConnection, second);
    for (ULONG i = 0; i < fetched; ++i) {
        // The enumerator hands out each sink with a reference of its own. Without these releases
        // the count at the end would not come down to 2.
        listed[i].pAdvSink->Release();
    }
    enumerator->Release();

    EXPECT_EQ(data->DUnadvise(0), OLE_E_NOCONNECTION);
    EXPECT_EQ(data->DUnadvise(second + 1000), OLE_E_NOCONNECTION);
    EXPECT_EQ(data->DUnadvise(first), S_OK);
    EXPECT_EQ(data->DUnadvise(first), OLE_E_NOCONNECTION); // stale
    EXPECT_EQ(sink->References(), 2u);
}

TEST_F(DeliveryTest, TheCallbackPointKeepsItsSinksByCookie)
{
    MakeGroup(FALSE);
    auto container = As<IConnectionPointContainer>(items, IID_IConnectionPointContainer);
    Ref<IConnectionPoint> point;
    // An interface the group does not offer is refused, and the output pointer is left null.
    EXPECT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, point.Out()),
              CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point.get(), nullptr);
    point = Point();
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == IID_IOPCDataCallback);

    SinkHold<RecordingAdviseSink> notACallback;
    DWORD cookie = 5;
    // An object without the callback interface cannot connect, and the preset 5 in the cookie is
    // overwritten with zero.
    EXPECT_EQ(point->Advise(notACallback.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);

    SinkHold<RecordingDataCallback> a, b;
    DWORD ca = Advise(a.get());
    DWORD cb = Advise(b.get());
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(ca), S_OK);
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    // Only the holder's reference is left, so Unadvise dropped the one the connection held, and
    // the failed second attempt released nothing more.
    EXPECT_EQ(a->References(), 1u);

    IEnumConnections *connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA listed[2]{};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0].dwCookie, cb);
    listed[0].pUnk->Release();
    connections->Release();

    IEnumConnectionPoints *points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint *only[2]{};
    EXPECT_EQ(points->Next(2, only, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // The container lists the same object that Point() returned, not a second one, so cookies
    // issued through either pointer belong together.
    EXPECT_EQ(only[0], point.get());
    only[0]->Release();
    points->Release();
}

TEST_F(DeliveryTest, ASinkMayCallBackIntoItsGroupFromInsideOnDataChange)
{
    SinkHold<RecordingDataCallback> leaving, staying;
    MakeGroup(FALSE, 10);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1), Def(u"Sim.Real", 2)});
    // Declared ahead of the hook, which captures it by reference, and filled in by Advise before
    // activation. The hook therefore sees the real cookie when it runs.
    DWORD leavingCookie = 0;
    std::atomic<int> calls{0};
    Ref<IConnectionPoint> point = Point();
    IConnectionPoint *rawPoint = point.get();
    IOPCItemMgt *rawItems = items.get();
    IOPCAsyncIO2 *rawIo = io2.get();
    IOPCGroupStateMgt *rawState = state.get();
    leaving->SetDuring([&](const CallbackRecord &) {
        // The counter lets the body run only once. A further call would still be counted, and the
        // check for exactly one call would fail.
        if (calls.fetch_add(1) != 0) {
            return;
        }
        // Every one of these would deadlock if the delivery held a lock
        // that they take.
        EXPECT_EQ(rawPoint->Unadvise(leavingCookie), S_OK);
        SinkHold<RecordingDataCallback> late;
        DWORD lateCookie = 0;
        EXPECT_EQ(rawPoint->Advise(late.get(), &lateCookie), S_OK);
        EXPECT_EQ(rawPoint->Unadvise(lateCookie), S_OK);
        HRESULT *errors = nullptr;
        OPCHANDLE second = h[1];
        EXPECT_EQ(rawItems->RemoveItems(1, &second, &errors), S_OK);
        CoTaskMemFree(errors);
        EXPECT_EQ(rawIo->SetEnable(TRUE), S_OK);
        DWORD rate = 20;
        EXPECT_EQ(rawState->SetState(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  S_OK);
        DWORD cancelId = 0;
        // The calling sink has already left, so this refresh, recognisable by transaction ID 3,
        // can reach only the one that stayed.
        EXPECT_EQ(rawIo->Refresh2(OPC_DS_CACHE, 3, &cancelId), S_OK);
    });
    leavingCookie = Advise(leaving.get());
    Advise(staying.get());
    SetActive(TRUE);
    ASSERT_TRUE(staying->WaitFor(3));
    // The sink that left got the one call it was in; the other sink got the
    // same delivery and the later ones, including the refresh.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(leaving->Count(), 1u);
    CallbackRecord refresh;
    bool found = false;
    // The refresh need not be among the first three records, so the whole list is searched
    // repeatedly. The ten-second limit turns a lost refresh into a failed check instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        for (const CallbackRecord &r : staying->Records()) {
            if (r.transactionId == 3) {
                refresh = r;
                found = true;
            }
        }
        std::this_thread::yield();
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(refresh.count, 1u); // the removed item is gone
    EXPECT_EQ(refresh.items[0].clientHandle, 1u);
}

TEST_F(DeliveryTest, ActivationDeliversWhatAFailedDeliveryLeftPending)
{
    SinkHold<RecordingDataCallback> sink;
    MakeGroup(FALSE, 10);
    Add({Def(u"Sim.Out", 1)});
    IOPCGroupStateMgt *rawState = state.get();
    sink->SetResult(E_FAIL);
    // Deactivating from inside the failing callback keeps later cycles from retrying, so the
    // undelivered callback is still pending when the group is activated again.
    sink->SetDuring([&](const CallbackRecord &) {
        BOOL inactive = FALSE;
        rawState->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr);
    });
    Advise(sink.get());
    BOOL active = TRUE;
    // Nothing pending yet: nothing to deliver, and still S_OK.
    ASSERT_EQ(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(sink->WaitFor(1)); // fails, and the sink deactivates the group
    WaitLog log;
    log.Pass(3);
    ASSERT_EQ(sink->Count(), 1u);
    // The hook has to go before the group is reactivated, or the next callback would switch the
    // group off again.
    sink->SetDuring(nullptr);
    sink->SetResult(S_OK);
    EXPECT_EQ(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    std::vector<CallbackRecord> records = sink->Records();
    ASSERT_GE(records.size(), 2u);
    // The pending callback is sent inside SetState on the calling thread, which is why the records
    // can be read straight afterwards without waiting. Cycles may already have added more, hence
    // the check for at least two.
    EXPECT_EQ(records[1].thread, std::this_thread::get_id());
    EXPECT_EQ(records[1].count, 0u); // the marks went with the failed delivery
}

} // namespace
} // namespace quenlor
