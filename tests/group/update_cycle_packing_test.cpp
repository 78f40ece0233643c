// The packing of a group's poll list, end to end: items added in a random
// order to a group on a libmodbus slave behind a pseudo-terminal make, at
// every update cycle, exactly the read requests of the packing rules, as
// the slave's own log records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "group/group.h"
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

struct TagSpec {
    const char16_t *name;
    uint32_t registerType;
    uint16_t address;
    VARTYPE type;
    uint16_t length;
};

// Each tag exercises one rule of the packing; see the expected requests.
const TagSpec kTags[] = {
    {u"R0", kRegOutput, 0, VT_I2, 1},         {u"R10", kRegOutput, 10, VT_I2, 1},
    {u"R40", kRegOutput, 40, VT_I2, 1},       {u"R64", kRegOutput, 64, VT_I2, 1},
    {u"R89", kRegOutput, 89, VT_I2, 1},       {u"R200", kRegOutput, 200, VT_I2, 1},
    {u"R220", kRegOutput, 220, VT_I2, 1},     {u"R240", kRegOutput, 240, VT_I2, 1},
    {u"R260", kRegOutput, 260, VT_I2, 1},     {u"R280", kRegOutput, 280, VT_I2, 1},
    {u"R300", kRegOutput, 300, VT_I2, 1},     {u"R320", kRegOutput, 320, VT_I2, 1},
    {u"R323", kRegOutput, 323, VT_I2, 1},     {u"Long400", kRegOutput, 400, VT_I4, 2},
    {u"Short400", kRegOutput, 400, VT_I2, 1}, {u"Text500", kRegOutput, 500, VT_BSTR, 5},
    {u"In7", kRegInput, 7, VT_I2, 1},         {u"Discrete7", kCoilInput, 7, VT_BOOL, 1},
    {u"Coil3", kCoilOutput, 3, VT_BOOL, 1},   {u"Coil20", kCoilOutput, 20, VT_BOOL, 1},
};

struct Expected {
    uint8_t function;
    uint16_t address;
    uint16_t count;
};

// One cycle's requests: register types in ascending order (coil inputs,
// coil outputs, register inputs, register outputs), addresses ascending.
const Expected kCycle[] = {
    {2, 7, 1},     // a discrete input and an input register at one address: two requests
    {1, 3, 18},    // 20 - 3 is below 25: one run up to coil 20
    {4, 7, 1},     // the input register beside the discrete input
    {3, 0, 11},    // 0 and 10 share a run
    {3, 40, 25},   // 40 - 10 is not below 25; 64 - 40 is, and 64 + 1 - 40 = 25
    {3, 89, 1},    // 89 - 64 is not below 25
    {3, 200, 121}, // every 20 from 200 to 320: one run of 121
    {3, 323, 1},   // 323 + 1 - 200 is not below 124
    {3, 400, 2},   // the 32-bit tag covers the 16-bit one at its address
    {3, 500, 2},   // a text of five characters takes two registers
};
constexpr size_t kPerCycle = sizeof kCycle / sizeof kCycle[0];
constexpr size_t kCycles = 3;

std::string Describe(const Request &r)
{
    return "function " + std::to_string(r.function) + " at " + std::to_string(r.address) +
           " count " + std::to_string(r.count);
}

class UpdateCyclePackingTest : public ::testing::TestWithParam<unsigned> {
protected:
    UpdateCyclePackingTest()
    {
        EXPECT_TRUE(pty.Ok());
        plc = document.AddDevice(u"Plc", false);
        document.AttachPort(plc, 5, pty.SlavePath(), 100);
        for (const TagSpec &t : kTags) {
            document.AddTag(plc, t.name, t.registerType, t.address, t.type, t.length);
        }
        document.Resolve();
    }

    testing::TempRegistry registry;
    testing::PtyPair pty;
    testing::ModbusSlave slave{pty.MasterFd()};
    testing::TestDocument document;
    ODevice *plc = nullptr;
    Ref<IOPCServer> server = testing::MakeServer();
};

TEST_P(UpdateCyclePackingTest, EveryUpdateCycleSendsExactlyThePackedRequests)
{
    ASSERT_TRUE(slave.Start());
    Ref<IOPCItemMgt> items;
    ASSERT_EQ(AddGroup(server.get(), u"Packed", items, nullptr, FALSE, 20), S_OK);

    // A shuffled order, added in chunks of different sizes, so that the poll
    // list is built by insertions at every place.
    std::vector<std::u16string> ids;
    for (const TagSpec &t : kTags) {
        ids.push_back(u"Plc." + std::u16string(t.name));
    }
    std::mt19937 random(GetParam());
    std::shuffle(ids.begin(), ids.end(), random);
    OPCHANDLE client = 1;
    for (size_t at = 0, chunk = 1; at < ids.size(); at += chunk, ++chunk) {
        std::vector<OPCITEMDEF> defs;
        for (size_t i = at; i < std::min(ids.size(), at + chunk); ++i) {
            defs.push_back(Def(ids[i].c_str(), client++));
        }
        testing::AddAll(items.get(), defs);
    }
    ASSERT_TRUE(slave.Requests().empty()); // adding items polls nothing

    Ref<IOPCGroupStateMgt> state = As<IOPCGroupStateMgt>(items, IID_IOPCGroupStateMgt);
    BOOL active = TRUE;
    ASSERT_EQ(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(slave.WaitForRequests(kCycles * kPerCycle, 5000))
        << "only " << slave.Requests().size() << " requests came";

    // Whole cycles, then possibly the beginning of the one under way.
    std::vector<Request> log = slave.Requests();
    ASSERT_GE(log.size(), kCycles * kPerCycle);
    for (size_t i = 0; i < log.size(); ++i) {
        const Expected &e = kCycle[i % kPerCycle];
        const Request &r = log[i];
        ASSERT_TRUE(r.slave == 1 && r.function == e.function && r.address == e.address &&
                    r.count == e.count)
            << "request " << i << " (cycle " << i / kPerCycle << "): " << Describe(r)
            << ", expected function " << int(e.function) << " at " << e.address << " count "
            << e.count;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, UpdateCyclePackingTest, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace
} // namespace quenlor
