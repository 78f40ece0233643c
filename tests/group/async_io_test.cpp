/*
 * Drives a group's two asynchronous interfaces, IOPCAsyncIO through io1 and IOPCAsyncIO2 through
 * io2, and checks what reaches recording sinks. A call only submits a request and returns an id; a
 * request thread carries it out later and calls the sink, so a test waits on the sink before it
 * reads the records and takes tagLock before it reads a tag. The group comes from MakeQuietGroup,
 * which keeps the periodic update out of the records, and a sink is advised before the request
 * whose completion it should see. Two tests make a request thread fail to start, which leaves the
 * request in the queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "com/module_lock.h"
#include "tests/fixtures/delivery_rig.h"
#include "tests/fixtures/pty_pair.h"

namespace quenlor {
namespace {

using testing::AdviseRecord;
using testing::CallbackKind;
using testing::CallbackRecord;
using testing::As;
using testing::Def;
using testing::DeliveryRig;
using testing::MakeI2;
using testing::RecordingAdviseSink;
using testing::RecordingDataCallback;
using testing::SinkHold;
using testing::StreamDword;
using testing::WaitLog;

// The rig brings the server, the tags and the interface pointers. Its destructor runs after the
// test body, releases what the test still holds and waits for the module count to fall back, so a
// group kept alive by a lost reference fails the test there.
class AsyncIoTest : public ::testing::Test, public DeliveryRig {
protected:
    // A group that polls nothing by itself: an hour between cycles, the
    // first (empty) one over before the test adds items.
    void MakeQuietGroup(BOOL active)
    {
        // The log has to observe before the group exists: the first wait could otherwise pass
        // unseen, and WaitFor would sit out its whole timeout.
        WaitLog log;
        MakeGroup(active, 3600000);
        log.WaitFor(1);
    }
};

// Read, Write and Refresh draw from one counter, so three calls in a row give 2, 3 and 4. A second
// group on the same server begins at 2 again, which shows that the counter belongs to the group.
// No sink is advised; submission succeeds without one.
TEST_F(AsyncIoTest, VersionOneTransactionIdsCountFromTwoInEachGroup)
{
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1)});
    DWORD ids[3] = {};
    HRESULT *errors = nullptr;
    ASSERT_EQ(io1->Read(0, OPC_DS_CACHE, 1, h.data(), &ids[0], &errors), S_OK);
    CoTaskMemFree(errors);
    VARIANT value = MakeI2(1);
    ASSERT_EQ(io1->Write(0, 1, h.data(), &value, &ids[1], &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(io1->Refresh(0, OPC_DS_CACHE, &ids[2]), S_OK);
    EXPECT_EQ(ids[0], 2u);
    EXPECT_EQ(ids[1], 3u);
    EXPECT_EQ(ids[2], 4u);

    Ref<IOPCAsyncIO> other;
    OPCHANDLE handle = 0;
    ASSERT_EQ(server->AddGroup(nullptr, FALSE, 1000, 1, nullptr, nullptr, 0, &handle, nullptr,
                               IID_IOPCAsyncIO, other.OutUnknown()),
              S_OK);
    DWORD first = 0;
    ASSERT_EQ(other->Refresh(0, OPC_DS_CACHE, &first), S_OK);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(io1->Cancel(2), E_NOTIMPL);
}

// Unlike the version one ids, these run on across groups: calls on two groups in turn give a, a +
// 1 and a + 2. Only the differences are compared, because earlier tests in the same process may
// have drawn ids already. The check needs that nothing else draws one between the three calls.
TEST_F(AsyncIoTest, VersionTwoCancelIdsAreSharedByTheWholeProcess)
{
    MakeQuietGroup(FALSE);
    Ref<IOPCAsyncIO2> other;
    OPCHANDLE handle = 0;
    ASSERT_EQ(server->AddGroup(nullptr, FALSE, 1000, 1, nullptr, nullptr, 0, &handle, nullptr,
                               IID_IOPCAsyncIO2, other.OutUnknown()),
              S_OK);
    DWORD a = 0, b = 0, c = 0;
    ASSERT_EQ(io2->Refresh2(OPC_DS_CACHE, 1, &a), S_OK);
    ASSERT_EQ(other->Refresh2(OPC_DS_CACHE, 1, &b), S_OK);
    ASSERT_EQ(io2->Refresh2(OPC_DS_CACHE, 1, &c), S_OK);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
}

// Each call lacks one pointer it needs and is refused as a whole. Errors is still null at the end,
// so the refused calls leave the caller no array to free.
TEST_F(AsyncIoTest, MissingPointersAreRefused)
{
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1)});
    VARIANT value = MakeI2(1);
    DWORD id = 0;
    HRESULT *errors = nullptr;
    EXPECT_EQ(io2->Read(1, nullptr, 0, &id, &errors), E_INVALIDARG);
    EXPECT_EQ(io2->Read(1, h.data(), 0, nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(io2->Read(1, h.data(), 0, &id, nullptr), E_INVALIDARG);
    EXPECT_EQ(io2->Write(1, h.data(), nullptr, 0, &id, &errors), E_INVALIDARG);
    EXPECT_EQ(io2->Refresh2(OPC_DS_CACHE, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(io1->Read(0, OPC_DS_CACHE, 1, h.data(), nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(io1->Write(0, 1, h.data(), &value, &id, nullptr), E_INVALIDARG);
    EXPECT_EQ(io1->Refresh(0, OPC_DS_CACHE, nullptr), E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
}

TEST_F(AsyncIoTest, CancelOfAQueuedRequestAndOfAFinishedOne)
{
    SinkHold<RecordingDataCallback> sink;
    MakeQuietGroup(TRUE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1)});
    Advise(sink.get());
    // The first request's thread cannot start: it stays queued.
    OGroup::RefuseRequestThreadsForTesting(1);
    DWORD queued = 0;
    HRESULT *errors = nullptr;
    // The call reports the failed thread start and gives no error array, but it still hands out
    // the cancel id, because the request remains in the queue.
    ASSERT_EQ(io2->Read(1, h.data(), 41, &queued, &errors), E_FAIL);
    EXPECT_EQ(errors, nullptr);
    EXPECT_NE(queued, 0u);
    // Cancelling marks the request and succeeds while it is queued. An id that was never given
    // out, or zero, fails.
    EXPECT_EQ(io2->Cancel2(queued), S_OK);
    EXPECT_EQ(io2->Cancel2(queued + 1000), E_FAIL);
    EXPECT_EQ(io2->Cancel2(0), E_FAIL);
    // The next request's thread carries out both, oldest first.
    DWORD next = 0;
    ASSERT_EQ(io2->Refresh2(OPC_DS_CACHE, 42, &next), S_OK);
    ASSERT_TRUE(sink->WaitFor(2));
    std::vector<CallbackRecord> records = sink->Records();
    // The cancelled read is still answered, with its own transaction id 41 and the group's client
    // handle 77, but as a cancel and not as a read. It comes before the refresh because the queue
    // is worked through in order.
    EXPECT_EQ(records[0].kind, CallbackKind::CancelComplete);
    EXPECT_EQ(records[0].transactionId, 41u);
    EXPECT_EQ(records[0].group, 77u);
    EXPECT_EQ(records[1].kind, CallbackKind::DataChange);
    EXPECT_EQ(records[1].transactionId, 42u);
    // Both requests have been carried out by now, so neither id names anything that can be
    // cancelled, not even the one whose cancel succeeded before.
    EXPECT_EQ(io2->Cancel2(next), E_FAIL);
    EXPECT_EQ(io2->Cancel2(queued), E_FAIL);
}

// The group has an item, yet the refresh is accepted and the client gets its callback with
// transaction id 17 and a count of zero. A client waiting for that id is therefore not left
// hanging. With no item to spoil it, the master quality is S_OK.
TEST_F(AsyncIoTest, RefreshOfAnInactiveGroupCompletesWithNoItems)
{
    SinkHold<RecordingDataCallback> sink;
    MakeQuietGroup(FALSE);
    Add({Def(u"Sim.Out", 1)});
    Advise(sink.get());
    DWORD cancelId = 0;
    ASSERT_EQ(io2->Refresh2(OPC_DS_DEVICE, 17, &cancelId), S_OK);
    ASSERT_TRUE(sink->WaitFor(1));
    CallbackRecord record = sink->Records()[0];
    EXPECT_EQ(record.kind, CallbackKind::DataChange);
    EXPECT_EQ(record.transactionId, 17u);
    EXPECT_EQ(record.count, 0u);
    EXPECT_EQ(record.masterQuality, S_OK);
}

TEST_F(AsyncIoTest, UnsignedWordItemsAreDeliveredAsLongsAfterARefresh)
{
    SinkHold<RecordingDataCallback> sink;
    VARIANT word16;
    VariantInit(&word16);
    word16.vt = VT_UI2;
    word16.uiVal = 65535;
    // The value is stored before the group is made, so both cache refreshes find it.
    Store(word, word16);
    MakeQuietGroup(TRUE);
    Add({Def(u"Sim.Word", 1)});
    Advise(sink.get());
    DWORD cancelId = 0;
    ASSERT_EQ(io2->Refresh2(OPC_DS_CACHE, 5, &cancelId), S_OK);
    // Waiting here ends the first delivery before the second is asked for, so each refresh yields
    // a record of its own.
    ASSERT_TRUE(sink->WaitFor(1));
    ASSERT_EQ(io2->Refresh2(OPC_DS_CACHE, 6, &cancelId), S_OK);
    ASSERT_TRUE(sink->WaitFor(2));
    for (const CallbackRecord &record : sink->Records()) {
        ASSERT_EQ(record.count, 1u);
        // 65535 does not fit a signed 16-bit value, where the same bits read as -1; as VT_I4 it
        // keeps its value. Checking two deliveries shows that the conversion holds when the item
        // is delivered again.
        EXPECT_EQ(record.items[0].value.vt(), VT_I4);
        EXPECT_EQ(record.items[0].value.get().lVal, 65535);
    }
}

// The read names only the item with client handle 2, but its completion also carries item 1, which
// the earlier write marked. It also shows that a version one read completes to a sink on the
// connection point.
TEST_F(AsyncIoTest, AReadCompletesWithTheOtherMarkedItemsToo)
{
    SinkHold<RecordingDataCallback> sink;
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1), Def(u"Sim.Real", 2)});
    // A synchronous write that the device accepts marks its item.
    auto sync = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
    VARIANT value = MakeI2(3);
    HRESULT *errors = nullptr;
    ASSERT_EQ(sync->Write(1, &h[0], &value, &errors), S_OK);
    CoTaskMemFree(errors);
    Advise(sink.get());
    DWORD transaction = 0;
    ASSERT_EQ(io1->Read(0, OPC_DS_CACHE, 1, &h[1], &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    CallbackRecord read;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::ReadComplete, read));
    ASSERT_EQ(read.count, 2u);
    for (const auto &item : read.items) {
        // The items are told apart by client handle, so the test does not depend on their order in
        // the callback.
        if (item.clientHandle == 2) {
            // A cache read of an inactive group: out of service.
            EXPECT_EQ(item.quality, OPC_QUALITY_OUT_OF_SERVICE);
        } else {
            EXPECT_EQ(item.clientHandle, 1u);
            EXPECT_EQ(item.value.AsDouble(), 3.0);
        }
    }
    // One item that is not of good quality is enough to turn the master quality into S_FALSE,
    // although item 1 carries its value.
    EXPECT_EQ(read.masterQuality, S_FALSE);
}

// Submission succeeds for both items, and the outcome of each arrives only in the write
// completion. The refused input does not hold up the output after it: the master error is S_FALSE,
// Sim.Out becomes 5 and Sim.In stays 0.
TEST_F(AsyncIoTest, WriteToAnInputCompletesWithBadRights)
{
    SinkHold<RecordingDataCallback> sink;
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.In", 1), Def(u"Sim.Out", 2)});
    Advise(sink.get());
    VARIANT values[2] = {MakeI2(4), MakeI2(5)};
    DWORD cancelId = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io2->Write(2, h.data(), values, 23, &cancelId, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK); // handles are not examined at submission
    CoTaskMemFree(errors);
    CallbackRecord write;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::WriteComplete, write));
    EXPECT_EQ(write.transactionId, 23u);
    EXPECT_EQ(write.masterError, S_FALSE);
    ASSERT_EQ(write.count, 2u);
    EXPECT_EQ(write.items[0].clientHandle, 1u);
    EXPECT_EQ(write.items[0].error, OPC_E_BADRIGHTS);
    EXPECT_EQ(write.items[1].clientHandle, 2u);
    EXPECT_EQ(write.items[1].error, S_OK);
    // Other threads use the tags too, so they are read under tagLock. Declared last, the lock is
    // given back first, before the fixture's teardown waits for the group's threads.
    platform::Lock hold(tagLock);
    EXPECT_EQ(out->value.iVal, 5);
    EXPECT_EQ(in->value.iVal, 0);
}

// Three of the four items name the same tag, Sim.Out. The first two writes fail on their type and
// leave it alone, so the 9 from the last one shows that earlier failures do not stop the rest of
// the request.
TEST_F(AsyncIoTest, AWriteOfAValueThatNoConversionTakesCompletesWithBadType)
{
    SinkHold<RecordingDataCallback> sink;
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h =
        Add({Def(u"Sim.Out", 1), Def(u"Sim.Out", 2), Def(u"Sim.In", 3), Def(u"Sim.Out", 4)});
    Advise(sink.get());
    // Types that no value has: their contents are never looked at.
    VARIANT values[4] = {MakeI2(0), MakeI2(0), MakeI2(0), MakeI2(9)};
    values[0].vt = 0x7FFF;
    values[1].vt = VT_ARRAY | VT_BYREF | VT_I4;
    values[1].pparray = nullptr;
    // This item is an input and has a bad type as well, so its error tells which check comes
    // first.
    values[2].vt = 0x7FFF;
    DWORD cancelId = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io2->Write(4, h.data(), values, 24, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    CallbackRecord write;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::WriteComplete, write));
    EXPECT_EQ(write.masterError, S_FALSE);
    ASSERT_EQ(write.count, 4u);
    EXPECT_EQ(write.items[0].error, OPC_E_BADTYPE);
    EXPECT_EQ(write.items[1].error, OPC_E_BADTYPE);
    EXPECT_EQ(write.items[2].error, OPC_E_BADRIGHTS); // rights are examined first
    EXPECT_EQ(write.items[3].error, S_OK);
    platform::Lock hold(tagLock);
    EXPECT_EQ(out->value.iVal, 9);
}

// The result goes to the write-complete connection whose cookie is passed to Write; the data
// connection advised on the same group gets nothing.
TEST_F(AsyncIoTest, AVersionOneWriteCompletesThroughTheConnectionItNames)
{
    SinkHold<RecordingAdviseSink> data, complete;
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1), Def(u"Sim.In", 2), Def(u"Sim.Text", 3)});
    DAdvise(data.get(), cfData);
    DWORD connection = DAdvise(complete.get(), cfWriteComplete);
    VARIANT values[3] = {MakeI2(8), MakeI2(9), MakeI2(10)};
    DWORD transaction = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io1->Write(connection, 3, h.data(), values, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(complete->WaitFor(1));
    AdviseRecord record = complete->Records()[0];
    EXPECT_EQ(record.format.cfFormat, cfWriteComplete);
    // A header of 16 bytes is followed by 8 bytes for each item: 16 + 3 * 8 = 40. The header holds
    // the item count at 0, the group's client handle at 4 and the transaction id at 8.
    ASSERT_EQ(record.bytes.size(), 40u);
    EXPECT_EQ(StreamDword(record.bytes, 0), 3u);
    EXPECT_EQ(StreamDword(record.bytes, 4), 77u);
    EXPECT_EQ(StreamDword(record.bytes, 8), transaction);
    // From offset 16 on come pairs of client handle and error, in the order of the request: item 1
    // at 16 and 20, item 2 at 24 and 28, item 3 at 32 and 36.
    EXPECT_EQ(StreamDword(record.bytes, 16), 1u);
    EXPECT_EQ(StreamDword(record.bytes, 20), 0u);
    EXPECT_EQ(StreamDword(record.bytes, 24), 2u);
    EXPECT_EQ(StreamDword(record.bytes, 28), static_cast<uint32_t>(OPC_E_BADRIGHTS));
    EXPECT_EQ(StreamDword(record.bytes, 32), 3u);
    EXPECT_EQ(StreamDword(record.bytes, 36), 0u);
    EXPECT_EQ(data->Count(), 0u);
    platform::Lock hold(tagLock);
    EXPECT_EQ(text->value.vt, VT_BSTR); // converted to the tag's type
}

// The port opens but no reply comes, so the read ends by failing and not by hanging. The stored 6
// is delivered again with the failure quality, so a client must look at the quality to know that
// the value is old.
TEST_F(AsyncIoTest, AReadOfASilentDeviceCompletesWithCommunicationFailure)
{
    testing::PtyPair pty; // nobody answers on the other side
    ASSERT_TRUE(pty.Ok());
    document.AttachPort(plc, 9, pty.SlavePath(), 30);
    SinkHold<RecordingDataCallback> sink;
    Store(idle, MakeI2(6));
    MakeQuietGroup(TRUE);
    std::vector<OPCHANDLE> h = Add({Def(u"Plc.Idle", 1)});
    Advise(sink.get());
    DWORD cancelId = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io2->Read(1, h.data(), 2, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    CallbackRecord read;
    ASSERT_TRUE(sink->WaitForKind(CallbackKind::ReadComplete, read));
    ASSERT_EQ(read.count, 1u);
    EXPECT_EQ(read.items[0].quality, kQualityCommFailure);
    EXPECT_EQ(read.items[0].value.AsDouble(), 6.0); // the previous value
    EXPECT_EQ(read.masterQuality, S_FALSE);
}

// A refused thread start leaves a write in the queue with nobody to run it. The group must then
// free the request when it ends, without carrying it out or calling the sink.
TEST_F(AsyncIoTest, TheGroupsDestructionFreesRequestsThatNeverRan)
{
    SinkHold<RecordingDataCallback> sink;
    int32_t before = ModuleLockCount();
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1)});
    Advise(sink.get());
    OGroup::RefuseRequestThreadsForTesting(1);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(ToOle(u"12"));
    DWORD cancelId = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io2->Write(1, h.data(), &value, 1, &cancelId, &errors), E_FAIL);
    // The client's own string is freed straight away, while the request is still queued.
    VariantClear(&value);
    OPCHANDLE handle = 0;
    state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &handle);
    ASSERT_EQ(server->RemoveGroup(handle, FALSE), S_OK);
    // These pointers all refer to the same group, so one left out would keep it alive and the
    // count below would not match.
    items.Reset();
    state.Reset();
    io1.Reset();
    io2.Reset();
    data.Reset();
    // The count is compared without a wait: whatever the group counted must be given back by the
    // time the last Reset returns. The server is in both numbers, as it was made before the first
    // was taken.
    EXPECT_EQ(ModuleLockCount(), before);
    EXPECT_EQ(sink->Count(), 0u);
    // The one reference left is the test's own, so the group released its connection.
    EXPECT_EQ(sink->References(), 1u);
    platform::Lock hold(tagLock);
    EXPECT_EQ(out->value.iVal, 0);
}

TEST_F(AsyncIoTest, ALastReleaseInsideACompletionEndsTheGroupAfterTheRequest)
{
    SinkHold<RecordingDataCallback> sink;
    MakeQuietGroup(FALSE);
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1)});
    Advise(sink.get());
    OPCHANDLE handle = 0;
    state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &handle);
    ASSERT_EQ(server->RemoveGroup(handle, FALSE), S_OK);
    // The sink holds the client's last reference and gives it back from
    // inside the completion, on the request thread.
    IOPCAsyncIO2 *last = io2.Detach();
    items.Reset();
    state.Reset();
    io1.Reset();
    data.Reset();
    sink->SetDuring([&](const CallbackRecord &) { last->Release(); });
    DWORD cancelId = 0;
    HRESULT *errors = nullptr;
    ASSERT_EQ(last->Read(1, h.data(), 4, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(1));
    // The request thread's own reference was the last: the group goes when
    // the thread is done with it, and the sink is released.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // WaitFor can return while the request thread is still inside the callback or ending the
    // group, so the sink's count is polled until it drops or ten seconds have passed.
    while (sink->References() != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(sink->References(), 1u);
    // Had the completion run on the calling thread, the last release would have happened inside
    // the client's own Read call.
    EXPECT_NE(sink->Records().at(0).thread, std::this_thread::get_id());
}

} // namespace
} // namespace quenlor
