// The result of a delivery through data advise connections, as a client
// sees it in SetState's activation: a write-complete connection, whose
// format gives no data stream, is passed over and does not turn a delivery
// that reached the data connections into a failure.
#include <gtest/gtest.h>

#include "com/clipboard_formats.h"
#include "group/group.h"
#include "tests/fixtures/recording_sinks.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"
#include "tests/fixtures/test_values.h"

namespace quenlor {
namespace {

using testing::As;
using testing::Def;
using testing::RecordingAdviseSink;
using testing::StreamFormat;

// Were the write-complete connection asked for data like the others, the
// last GetData (DV_E_FORMATETC) would be the delivery's result: SendChanges
// would keep changesPending and SetState would report a failure.
TEST(AdviseDelivery, AWriteCompleteConnectionDoesNotTurnADeliveryIntoAFailure)
{
    cfData = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATDATA"));
    cfWriteComplete = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATWRITECOMPLETE"));
    testing::TestDocument document;
    ODevice *sim = document.AddDevice(u"Sim");
    document.AddTag(sim, u"Ramp", kRegInput, 0, VT_I2)->simKind = kSimRamp;
    document.Resolve();
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    ASSERT_EQ(testing::AddGroup(server.get(), u"G", items, nullptr, TRUE, 10), S_OK);
    testing::AddAll(items.get(), {Def(u"Sim.Ramp", 1)});
    Ref<IDataObject> data = As<IDataObject>(items, IID_IDataObject);

    // The data connection first, the write-complete one last.
    auto *dataSink = new RecordingAdviseSink();
    auto *writeSink = new RecordingAdviseSink();
    FORMATETC dataFormat = StreamFormat(cfData), writeFormat = StreamFormat(cfWriteComplete);
    DWORD dataConnection = 0, writeConnection = 0;
    ASSERT_EQ(data->DAdvise(&dataFormat, 0, dataSink, &dataConnection), S_OK);
    ASSERT_EQ(data->DAdvise(&writeFormat, 0, writeSink, &writeConnection), S_OK);
    ASSERT_TRUE(dataSink->WaitFor(1)) << "the update thread delivered nothing";

    // Stopped, then started again: the activation delivers what is pending.
    Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
    BOOL active = FALSE;
    ASSERT_EQ(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    dataSink->Clear();
    active = TRUE;
    EXPECT_EQ(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(dataSink->WaitFor(1)) << "nothing reached the data connection after activation";
    // No data stream ever goes to the write-complete connection.
    EXPECT_EQ(writeSink->Count(), 0u);

    EXPECT_EQ(data->DUnadvise(dataConnection), S_OK);
    EXPECT_EQ(data->DUnadvise(writeConnection), S_OK);
    dataSink->Release();
    writeSink->Release();
}

} // namespace
} // namespace quenlor
