#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "group/group.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"
#include "tests/fixtures/test_values.h"

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::As;
using testing::Def;
using testing::MakeI2;

class SyncIoTest : public ::testing::Test {
protected:
    SyncIoTest()
    {
        sim = document.AddDevice(u"Sim");
        // The simulator produces values for input tags only.
        ramp = document.AddTag(sim, u"Ramp", kRegInput, 0, VT_I2);
        ramp->simKind = kSimRamp;
        input = document.AddTag(sim, u"In", kRegInput, 1, VT_I2);
        input->simEnabled = 0;
        output = document.AddTag(sim, u"Out", kRegOutput, 2, VT_I2);
        EXPECT_TRUE(pty.Ok());
        plc = document.AddDevice(u"Plc", false);
        document.AttachPort(plc, 7, pty.SlavePath(), 50);
        holding = document.AddTag(plc, u"Setpoint", kRegOutput, 10, VT_I2);
        coil = document.AddTag(plc, u"Valve", kCoilOutput, 3, VT_BOOL);
        document.Resolve();
        EXPECT_EQ(AddGroup(server.get(), u"G", items, nullptr, FALSE), S_OK);
        io = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
    }

    std::vector<OPCHANDLE> Add(std::vector<OPCITEMDEF> defs)
    {
        return testing::AddAll(items.get(), std::move(defs));
    }

    struct ReadResult {
        HRESULT hr;
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
    };
    ReadResult Read(OPCDATASOURCE source, std::vector<OPCHANDLE> handles)
    {
        OPCITEMSTATE *states = nullptr;
        HRESULT *errors = nullptr;
        ReadResult r;
        r.hr =
            io->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &states, &errors);
        if (states != nullptr) {
            r.states.assign(states, states + handles.size());
            r.errors.assign(errors, errors + handles.size());
        } else {
            EXPECT_EQ(errors, nullptr);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return r;
    }

    void Activate(BOOL on)
    {
        Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
        state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr);
    }

    // Ends the group and its update thread, which reads the clock: a test
    // with a fake clock of its own calls this before the clock goes.
    void EndGroup()
    {
        io.Reset();
        items.Reset();
        server.Reset();
    }

    testing::TempRegistry registry;
    testing::PtyPair pty;
    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    Ref<IOPCSyncIO> io;
    ODevice *sim, *plc;
    OModbusTag *ramp, *input, *output, *holding, *coil;
};

TEST_F(SyncIoTest, CacheReadGivesTheTagOrOutOfServiceQuality)
{
    {
        platform::Lock hold(tagLock);
        ramp->quality = 0xC0;
        ramp->timestamp = FILETIME{111, 222};
        VariantClear(&ramp->value);
        ramp->value = MakeI2(42);
    }
    std::vector<OPCHANDLE> h = Add(
        {Def(u"Sim.Ramp", 10, VT_R8), Def(u"Sim.Ramp", 11, VT_EMPTY, FALSE), Def(u"Sim.In", 12)});

    // Group inactive: every item is out of service, values still given.
    ReadResult r = Read(OPC_DS_CACHE, h);
    ASSERT_EQ(r.hr, S_OK);
    for (const OPCITEMSTATE &s : r.states) {
        EXPECT_EQ(s.wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    }
    EXPECT_EQ(r.states[0].hClient, 10u);
    EXPECT_EQ(r.states[0].ftTimeStamp.dwLowDateTime, 111u);
    EXPECT_EQ(r.states[0].ftTimeStamp.dwHighDateTime, 222u);
    // The requested type, as a delivery gives it.
    EXPECT_EQ(r.states[0].vDataValue.vt, VT_R8);
    EXPECT_EQ(r.states[0].vDataValue.dblVal, 42.0);
    EXPECT_EQ(r.states[1].vDataValue.vt, VT_I2);

    // Group active: the tag's quality for active items; an input never
    // read is uncertain.
    Activate(TRUE);
    r = Read(OPC_DS_CACHE, h);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.states[0].wQuality, 0xC0);
    EXPECT_EQ(r.states[1].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_EQ(r.states[2].wQuality, 0x40);
    EXPECT_EQ(r.states[2].vDataValue.vt, VT_I2);
    EXPECT_EQ(r.states[2].vDataValue.iVal, 0);
    for (HRESULT e : r.errors) {
        EXPECT_EQ(e, S_OK);
    }
}

TEST_F(SyncIoTest, EveryOtherSourceReadsFromTheDevice)
{
    testing::FakeClock clock;
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Ramp", 1)});
    for (DWORD source : {2u, 0u, 3u}) {
        {
            platform::Lock hold(tagLock);
            ramp->quality = 0x40;
            ramp->timestamp = FILETIME{0, 0};
        }
        ReadResult r = Read(static_cast<OPCDATASOURCE>(source), h);
        ASSERT_EQ(r.hr, S_OK) << source;
        // A fresh simulated value, even though the group is inactive.
        EXPECT_EQ(r.states[0].wQuality, 0xC0) << source;
        EXPECT_EQ(r.states[0].vDataValue.vt, VT_I2);
        uint64_t stamp = (uint64_t(r.states[0].ftTimeStamp.dwHighDateTime) << 32) |
                         r.states[0].ftTimeStamp.dwLowDateTime;
        EXPECT_EQ(stamp, clock.SystemTimeValue());
    }
    EndGroup();
}

TEST_F(SyncIoTest, DeviceReadFromARealSlave)
{
    testing::ModbusSlave slave(pty.MasterFd());
    ASSERT_TRUE(slave.Start());
    slave.SetHolding(10, 1234);
    slave.SetCoil(3, true);
    std::vector<OPCHANDLE> h = Add({Def(u"Plc.Setpoint", 1), Def(u"Plc.Valve", 2)});
    ReadResult r = Read(OPC_DS_DEVICE, h);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.states[0].wQuality, 0xC0);
    EXPECT_EQ(r.states[0].vDataValue.iVal, 1234);
    EXPECT_EQ(r.states[1].wQuality, 0xC0);
    EXPECT_EQ(r.states[1].vDataValue.vt, VT_BOOL);
    EXPECT_EQ(r.states[1].vDataValue.boolVal, VARIANT_TRUE);
    // One exchange per item, in the order asked.
    std::vector<testing::ModbusSlave::Request> requests = slave.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].function, 3);
    EXPECT_EQ(requests[1].function, 1);

    // A device that stops answering: quality 0x18, the last good value kept.
    slave.Stop();
    r = Read(OPC_DS_DEVICE, {h[0]});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.errors[0], S_OK);
    EXPECT_EQ(r.states[0].wQuality, 0x18);
    EXPECT_EQ(r.states[0].vDataValue.iVal, 1234);
}

// While the group's update cycle waits for a slow answer on one line, the
// group's cache reads and its writes to another device go on.
TEST_F(SyncIoTest, CacheReadsAndWritesElsewhereDoNotWaitForTheCyclesExchange)
{
    testing::ModbusSlave slave(pty.MasterFd());
    ASSERT_TRUE(slave.Start());
    plc->params.timeout = 5000;
    slave.QueueFault({testing::ModbusSlave::Fault::Late, 1500});
    std::vector<OPCHANDLE> h = Add({Def(u"Plc.Setpoint", 1), Def(u"Sim.Out", 2)});
    Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
    DWORD rate = 20;
    DWORD revised = 0;
    BOOL active = TRUE;
    ASSERT_EQ(state->SetState(&rate, &revised, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(slave.WaitForRequests(1, 2000)) << "the cycle polled nothing";

    ReadResult r = Read(OPC_DS_CACHE, h);
    EXPECT_EQ(r.hr, S_OK);
    VARIANT value = MakeI2(5);
    HRESULT *errors = nullptr;
    EXPECT_EQ(io->Write(1, &h[1], &value, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_FALSE(slave.WaitForAnswers(1, 0)) << "the calls waited for the cycle's exchange";

    ASSERT_TRUE(slave.WaitForAnswers(1, 3000));
    EndGroup();
    platform::Lock hold(tagLock);
    EXPECT_EQ(output->value.iVal, 5);
}

TEST_F(SyncIoTest, ReadRefusesBadHandlesAndMissingPointers)
{
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Ramp", 1)});
    ReadResult r = Read(OPC_DS_CACHE, {h[0], 0});
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_TRUE(r.states.empty());
    r = Read(OPC_DS_CACHE, {h[0] + 100});
    EXPECT_EQ(r.hr, E_FAIL);
    OPCITEMSTATE *states = nullptr;
    HRESULT *errors = nullptr;
    EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, nullptr, &states, &errors), E_INVALIDARG);
    EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, h.data(), nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, h.data(), &states, nullptr), E_INVALIDARG);
}

TEST_F(SyncIoTest, WriteRefusesInputsButWritesTheRest)
{
    testing::ModbusSlave slave(pty.MasterFd());
    ASSERT_TRUE(slave.Start());
    std::vector<OPCHANDLE> h =
        Add({Def(u"Sim.In", 1), Def(u"Plc.Setpoint", 2), Def(u"Plc.Valve", 3)});
    VARIANT values[3];
    values[0] = MakeI2(5);
    values[1] = MakeI2(-321);
    VariantInit(&values[2]);
    values[2].vt = VT_BOOL;
    values[2].boolVal = VARIANT_TRUE;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io->Write(3, h.data(), values, &errors), E_FAIL);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
    EXPECT_EQ(errors[1], S_OK);
    EXPECT_EQ(errors[2], S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(slave.Holding(10), static_cast<uint16_t>(-321));
    EXPECT_TRUE(slave.Coil(3));
    platform::Lock hold(tagLock);
    EXPECT_EQ(holding->quality, 0xC0);
    EXPECT_EQ(input->value.iVal, 0); // untouched
}

TEST_F(SyncIoTest, WriteToASilentDeviceLeavesBadQualityAndTheWrittenValue)
{
    testing::FakeClock clock;
    std::vector<OPCHANDLE> h = Add({Def(u"Plc.Setpoint", 2)});
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 12.6;
    HRESULT *errors = nullptr;
    ASSERT_EQ(io->Write(1, h.data(), &value, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    EndGroup();
    platform::Lock hold(tagLock);
    EXPECT_EQ(holding->quality, 0x00);
    // Kept in the tag's own type, rounded as the change-type rules round.
    EXPECT_EQ(holding->value.vt, VT_I2);
    EXPECT_EQ(holding->value.iVal, 13);
    uint64_t stamp =
        (uint64_t(holding->timestamp.dwHighDateTime) << 32) | holding->timestamp.dwLowDateTime;
    EXPECT_EQ(stamp, clock.SystemTimeValue());
}

TEST_F(SyncIoTest, ValuesThatCannotBeConvertedAreRefusedPerItem)
{
    testing::ModbusSlave slave(pty.MasterFd());
    ASSERT_TRUE(slave.Start());
    {
        platform::Lock hold(tagLock);
        VariantClear(&output->value);
        output->value = MakeI2(-7);
        output->quality = 0xC0;
    }
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1, VT_UI1), Def(u"Plc.Setpoint", 2)});
    // -7 has no VT_UI1 form: an empty value of bad quality.
    ReadResult r = Read(OPC_DS_DEVICE, {h[0]});
    ASSERT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(r.errors[0], OPC_E_BADTYPE);
    EXPECT_EQ(r.states[0].vDataValue.vt, VT_EMPTY);
    EXPECT_EQ(r.states[0].wQuality, 0x00);

    VARIANT values[2];
    VariantInit(&values[0]);
    values[0].vt = VT_BSTR;
    values[0].bstrVal = SysAllocString(ToOle(u"not a number"));
    VariantInit(&values[1]);
    values[1].vt = VT_BSTR;
    values[1].bstrVal = SysAllocString(ToOle(u"250"));
    HRESULT *errors = nullptr;
    ASSERT_EQ(io->Write(2, h.data(), values, &errors), E_FAIL);
    EXPECT_EQ(errors[0], OPC_E_BADTYPE);
    EXPECT_EQ(errors[1], S_OK);
    CoTaskMemFree(errors);
    // A type that no value has is refused before its contents are looked at.
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = 0x7FFF;
    ASSERT_EQ(io->Write(1, h.data(), &unknown, &errors), E_FAIL);
    EXPECT_EQ(errors[0], OPC_E_BADTYPE);
    CoTaskMemFree(errors);
    VariantClear(&values[0]);
    VariantClear(&values[1]);
    EXPECT_EQ(slave.Holding(10), 250);
    platform::Lock hold(tagLock);
    EXPECT_EQ(output->value.vt, VT_I2); // untouched
    EXPECT_EQ(output->value.iVal, -7);
    EXPECT_EQ(holding->value.vt, VT_I2); // the text became the tag's type
    EXPECT_EQ(holding->value.iVal, 250);
}

TEST_F(SyncIoTest, WriteRefusesBadHandlesAndMissingPointers)
{
    std::vector<OPCHANDLE> h = Add({Def(u"Sim.Out", 1)});
    VARIANT values[2] = {MakeI2(1), MakeI2(2)};
    OPCHANDLE batch[] = {h[0], 0};
    HRESULT *errors = reinterpret_cast<HRESULT *>(1);
    EXPECT_EQ(io->Write(2, batch, values, &errors), E_FAIL);
    EXPECT_EQ(errors, nullptr);
    {
        // The item before the bad handle was written.
        platform::Lock hold(tagLock);
        EXPECT_EQ(output->value.iVal, 1);
    }
    EXPECT_EQ(io->Write(1, nullptr, values, &errors), E_INVALIDARG);
    EXPECT_EQ(io->Write(1, h.data(), nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(io->Write(1, h.data(), values, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace quenlor
