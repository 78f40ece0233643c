// Device reads of many items with packDeviceReads on and off, against a
// libmodbus slave on a pseudo-terminal, counted in the slave's own log of
// the requests it received.
#include "group/packed_read.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "group/group.h"
#include "modbus/device_reads.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::AddGroup;
using testing::As;
using testing::Def;
using Request = testing::ModbusSlave::Request;

// Sets packDeviceReads for one test and puts the process's value back.
class PackedSetting {
public:
    explicit PackedSetting(bool on) : before_(packDeviceReads.exchange(on)) {}
    ~PackedSetting() { packDeviceReads.store(before_); }

private:
    const bool before_;
};

class PackedReadTest : public ::testing::Test {
protected:
    PackedReadTest()
    {
        EXPECT_TRUE(pty.Ok());
        plc = document.AddDevice(u"Plc", false);
        document.AttachPort(plc, 7, pty.SlavePath(), 50);
        for (int i = 0; i < 100; ++i) {
            registers.push_back(
                document.AddTag(plc, Name(u"R", i), kRegOutput, static_cast<uint16_t>(i), VT_I2));
        }
        // The slave holds registers 0 to 2047: the request for 2040 to 2055
        // asks for registers that do not exist.
        nearEnd = document.AddTag(plc, u"NearEnd", kRegOutput, 2040, VT_I2);
        pastEnd = document.AddTag(plc, u"PastEnd", kRegOutput, 2055, VT_I2);
        sim = document.AddDevice(u"Sim");
        ramp = document.AddTag(sim, u"Ramp", kRegInput, 0, VT_I2);
        ramp->simKind = kSimRamp;
        document.Resolve();
        EXPECT_EQ(AddGroup(server.get(), u"G", items, nullptr, FALSE), S_OK);
        io = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
        EXPECT_TRUE(slave.Start());
        for (int i = 0; i < 100; ++i) {
            slave.SetHolding(i, static_cast<uint16_t>(500 + i));
        }
        slave.SetHolding(2040, 77);
    }
    ~PackedReadTest() override { slave.Stop(); }

    static std::u16string Name(const char16_t *prefix, int i)
    {
        std::u16string name(prefix);
        for (char c : std::to_string(i)) {
            name += static_cast<char16_t>(c);
        }
        return name;
    }

    // Adds the items `ids`, client handles 1, 2, ...
    std::vector<OPCHANDLE> Add(const std::vector<std::u16string> &ids)
    {
        std::vector<OPCITEMDEF> defs;
        for (size_t i = 0; i < ids.size(); ++i) {
            defs.push_back(Def(ids[i].c_str(), static_cast<OPCHANDLE>(i + 1)));
        }
        return testing::AddAll(items.get(), std::move(defs));
    }

    std::vector<OPCHANDLE> AddRegisters()
    {
        std::vector<std::u16string> ids;
        for (int i = 0; i < 100; ++i) {
            ids.push_back(Name(u"Plc.R", i));
        }
        return Add(ids);
    }

    struct ReadResult {
        HRESULT hr = E_FAIL;
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
    };
    ReadResult DeviceRead(std::vector<OPCHANDLE> handles)
    {
        OPCITEMSTATE *states = nullptr;
        HRESULT *errors = nullptr;
        ReadResult r;
        r.hr = io->Read(OPC_DS_DEVICE, static_cast<DWORD>(handles.size()), handles.data(), &states,
                        &errors);
        if (states != nullptr) {
            r.states.assign(states, states + handles.size());
            r.errors.assign(errors, errors + handles.size());
            for (size_t i = 0; i < handles.size(); ++i) {
                VariantClear(&states[i].vDataValue);
            }
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return r;
    }

    testing::TempRegistry registry;
    testing::PtyPair pty;
    testing::ModbusSlave slave{pty.MasterFd()};
    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    Ref<IOPCSyncIO> io;
    ODevice *plc, *sim;
    std::vector<OModbusTag *> registers;
    OModbusTag *nearEnd, *pastEnd, *ramp;
};

// Off, one request per item, in the order of the handles; on, one request
// for the whole run of 100 adjacent registers. The items' results are the
// same either way.
TEST_F(PackedReadTest, HundredAdjacentRegistersTakeOneRequestPackedAndAHundredNot)
{
    std::vector<OPCHANDLE> h = AddRegisters();
    ASSERT_EQ(h.size(), 100u);
    // Read in reverse: the packed read sorts by address all the same.
    std::vector<OPCHANDLE> reversed(h.rbegin(), h.rend());
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "packed" : "one per item");
        PackedSetting setting(on);
        slave.ClearRequests();
        ReadResult r = DeviceRead(reversed);
        ASSERT_EQ(r.hr, S_OK);
        std::vector<Request> requests = slave.Requests();
        if (on) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].function, 3);
            EXPECT_EQ(requests[0].address, 0);
            EXPECT_EQ(requests[0].count, 100);
        } else {
            ASSERT_EQ(requests.size(), 100u);
            for (size_t i = 0; i < requests.size(); ++i) {
                EXPECT_EQ(requests[i].address, 99 - i);
                EXPECT_EQ(requests[i].count, 1);
            }
        }
        for (size_t i = 0; i < reversed.size(); ++i) {
            const int address = 99 - static_cast<int>(i);
            EXPECT_EQ(r.errors[i], S_OK);
            EXPECT_EQ(r.states[i].hClient, static_cast<OPCHANDLE>(address + 1));
            EXPECT_EQ(r.states[i].wQuality, 0xC0);
            EXPECT_EQ(r.states[i].vDataValue.vt, VT_I2);
            EXPECT_EQ(r.states[i].vDataValue.iVal, 500 + address);
            platform::Lock hold(tagLock);
            EXPECT_EQ(r.states[i].ftTimeStamp.dwLowDateTime,
                      registers[address]->timestamp.dwLowDateTime);
        }
    }
}

// A packed request that the slave refuses fails every item in it and no
// other; one request per item fails only the item that asks for what is
// not there.
TEST_F(PackedReadTest, ARefusedRequestFailsOnlyItsOwnItems)
{
    struct Case {
        bool packed;
        size_t requests;
        uint16_t nearEndQuality;
    };
    const Case cases[] = {{true, 2, 0x18}, {false, 4, 0xC0}};
    std::vector<OPCHANDLE> h = Add({u"Plc.R0", u"Plc.NearEnd", u"Plc.R5", u"Plc.PastEnd"});
    ASSERT_EQ(h.size(), 4u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.packed ? "packed" : "one per item");
        PackedSetting setting(c.packed);
        slave.ClearRequests();
        ReadResult r = DeviceRead(h);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(slave.Requests().size(), c.requests);
        EXPECT_EQ(r.states[0].wQuality, 0xC0);
        EXPECT_EQ(r.states[0].vDataValue.iVal, 500);
        EXPECT_EQ(r.states[2].wQuality, 0xC0);
        EXPECT_EQ(r.states[2].vDataValue.iVal, 505);
        EXPECT_EQ(r.states[1].wQuality, c.nearEndQuality);
        EXPECT_EQ(r.states[3].wQuality, 0x18);
        for (HRESULT e : r.errors) {
            EXPECT_EQ(e, S_OK);
        }
    }
}

// A packed read spans devices and reads a tag named twice once; a handle
// that names no item ends the call, and only the items before it were
// read.
TEST_F(PackedReadTest, PacksPerDeviceReadsATagOnceAndStopsAtABadHandle)
{
    PackedSetting setting(true);
    std::vector<OPCHANDLE> h = Add({u"Plc.R3", u"Sim.Ramp", u"Plc.R3", u"Plc.R1"});
    ASSERT_EQ(h.size(), 4u);
    ReadResult r = DeviceRead(h);
    ASSERT_EQ(r.hr, S_OK);
    std::vector<Request> requests = slave.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].address, 1);
    EXPECT_EQ(requests[0].count, 3);
    EXPECT_EQ(r.states[0].vDataValue.iVal, 503);
    EXPECT_EQ(r.states[2].vDataValue.iVal, 503);
    EXPECT_EQ(r.states[3].vDataValue.iVal, 501);
    EXPECT_EQ(r.states[1].wQuality, 0xC0);
    EXPECT_EQ(r.states[1].vDataValue.vt, VT_I2);

    slave.ClearRequests();
    r = DeviceRead({h[3], 0, h[0]});
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_TRUE(r.states.empty());
    requests = slave.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].address, 1);
    EXPECT_EQ(requests[0].count, 1);
}

// The same handles read again take the same requests; once their items
// change, a Read sees the change: a removed item ends the call where it
// stood, and a new item under an old handle's place is read.
TEST_F(PackedReadTest, RepeatedReadsFollowTheItemsAsTheyChange)
{
    PackedSetting packed(true);
    std::vector<OPCHANDLE> h = Add({u"Plc.R0", u"Plc.R1", u"Plc.R2"});
    ASSERT_EQ(h.size(), 3u);
    for (int round = 0; round < 2; ++round) {
        ReadResult r = DeviceRead(h);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.states[2].vDataValue.iVal, 502);
    }
    std::vector<Request> requests = slave.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].address, 0);
    EXPECT_EQ(requests[1].count, 3);

    HRESULT *errors = nullptr;
    OPCHANDLE removed = h[1];
    ASSERT_EQ(items->RemoveItems(1, &removed, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(DeviceRead(h).hr, E_FAIL);

    std::vector<OPCHANDLE> more = Add({u"Plc.R7"});
    ASSERT_EQ(more.size(), 1u);
    h[1] = more[0];
    slave.SetHolding(7, 1234);
    ReadResult r = DeviceRead(h);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.states[0].vDataValue.iVal, 500);
    EXPECT_EQ(r.states[1].vDataValue.iVal, 1234);
    EXPECT_EQ(r.states[2].vDataValue.iVal, 502);
}

} // namespace
} // namespace quenlor
