// quenlor write reads what people type strictly: each case either writes
// the one right value or is refused with what was expected, exit status 1,
// and no request reaches the libmodbus slave.
#include <algorithm>

#include "tests/tools/client_run.h"

namespace {

using namespace quenlor::testing::client;
using quenlor::testing::ModbusSlave;
using quenlor::testing::PtyPair;

// Fixture that gives each test its own pseudo-terminal pair, with a Modbus slave on the master end
// and the client's COM6 mapped to the other end, so a write travels the whole serial path.
class QuenlorWriteInput : public Quenlor {
protected:
    QuenlorWriteInput()
    {
        // EXPECT rather than ASSERT, because a constructor cannot use the fatal form.
        EXPECT_TRUE(pty.Ok());
        std::string config = (directory_ / "meter.json").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the configuration is used.
        std::ofstream(config) << R"({
  "ports": [ { "name": "COM6", "flowControl": 1 } ],
  "root": { "subgroups": [ {
    "name": "Meter", "params": { "portName": "COM6", "address": 1, "timeout": 200 },
    "tags": [
      { "name": "SetpointF", "dataType": "VT_R4", "registerType": "Reg Output", "address": 20, "length": 2 },
      { "name": "Limit", "dataType": "VT_I2", "registerType": "Reg Output", "address": 30, "length": 1 },
      { "name": "Enable", "dataType": "VT_BOOL", "registerType": "Coil Output", "address": 5, "length": 1 }
    ] } ] }
})";
        UseConfiguration(config);
        Reg("add 'HKLM\\Software\\Quenlor\\Ports' /v COM6 /d " + Quote(pty.SlavePath()) + " /f");
        // Distinct nonzero values, set before the slave starts, make an untouched register
        // recognisable afterwards.
        slave.SetHolding(20, 0x1111);
        slave.SetHolding(21, 0x2222);
        slave.SetHolding(30, 77);
        EXPECT_TRUE(slave.Start());
    }

    // The two registers of SetpointF, in whichever order the device's word
    // order puts them, as the bits of the single they hold.
    bool SetpointBitsAre(uint32_t bits)
    {
        uint16_t a = slave.Holding(20);
        uint16_t b = slave.Holding(21);
        // For 1000.0, whose bits are 0x447A0000, the registers may hold 0x447A, 0x0000 or 0x0000,
        // 0x447A; any other pair fails.
        auto high = static_cast<uint16_t>(bits >> 16);
        auto low = static_cast<uint16_t>(bits & 0xFFFF);
        return (a == high && b == low) || (a == low && b == high);
    }

    // Must stay declared before the slave, whose initializer takes the master descriptor from it.
    PtyPair pty;
    ModbusSlave slave{pty.MasterFd()};
};

TEST_F(QuenlorWriteInput, EachValueIsWrittenExactlyOrRefusedWithNothingSent)
{
    struct Case {
        const char *item;
        const char *text;
        const char *refusal; // null: written
    };
    // Refusals are matched as substrings, so an entry that ends in an open parenthesis leaves the
    // rest of the explanation unchecked. The accepted values come last, and the checks after the
    // loop rely on them.
    const Case cases[] = {
        {"Meter.SetpointF", "21,5", R"(not a number: "21,5" (decimals take a point))"},
        {"Meter.SetpointF", "1,000.5", R"(not a number: "1,000.5" (no thousands separators))"},
        {"Meter.SetpointF", "$12", R"(not a number: "$12" (digits with an optional sign)"},
        {"Meter.Limit", "0x10", R"(not a number: "0x10" (no hexadecimal, decimal digits only))"},
        {"Meter.Limit", " 12 ", R"(not a number: " 12 " (no spaces))"},
        {"Meter.SetpointF", "", R"(not a number: "" (the value is empty))"},
        {"Meter.SetpointF", "nan", R"(not a number: "nan" ()"},
        {"Meter.SetpointF", "true", R"(not a number: "true" ()"},
        {"Meter.Enable", "yes", R"(not a boolean: "yes" (true or false))"},
        {"Meter.Limit", "12.5", R"(not a whole number: "12.5" (the item takes whole numbers))"},
        {"Meter.Limit", "40000", R"(out of range: "40000" (the item takes -32768 to 32767))"},
        {"Meter.SetpointF", "1e3", nullptr},
        {"Meter.Limit", "1e3", nullptr},
        {"Meter.Enable", "true", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.item) + "=" + c.text);
        // Without this, requests from an earlier case would be counted against this one.
        slave.ClearRequests();
        Result r = Run("write " + Quote(std::string(c.item) + "=" + c.text));
        if (c.refusal != nullptr) {
            EXPECT_EQ(r.status, 1);
            // The last two digits of the error code are left open here; the JSON test below pins
            // one of them, 0x80020005.
            EXPECT_NE(r.err.find(std::string("quenlor: ") + c.item + ": 0x800200"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_NE(r.out.find(": failed, "), std::string::npos) << r.out;
            EXPECT_TRUE(slave.Requests().empty()) << slave.Requests().size() << " requests";
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            // Exactly one request, so both registers of SetpointF have to go out together.
            EXPECT_EQ(slave.Requests().size(), 1u);
        }
    }
    // What was refused left the registers as they were; what was written is
    // the one right value.
    EXPECT_TRUE(SetpointBitsAre(0x447A0000)) << slave.Holding(20) << " " << slave.Holding(21);
    EXPECT_EQ(slave.Holding(30), 1000);
    EXPECT_TRUE(slave.Coil(5));
}

TEST_F(QuenlorWriteInput, ARefusedValueDoesNotStopTheOthersAndTheJsonSaysWhy)
{
    Result r = Run("write --json Meter.Limit=-5 'Meter.SetpointF=21,5'");
    EXPECT_EQ(r.status, 1);
    std::vector<json> records = JsonLines(r.out);
    // Fatal, since the lines below index both records.
    ASSERT_EQ(records.size(), 2u) << r.out;
    EXPECT_EQ(records[0]["result"], "0x00000000");
    EXPECT_EQ(records[1]["result"], "0x80020005");
    EXPECT_EQ(records[1]["result_text"], R"(not a number: "21,5" (decimals take a point))");
    // The register holds -5 as 0xFFFB, which is 65531 unsigned, hence the cast.
    EXPECT_EQ(static_cast<int16_t>(slave.Holding(30)), -5);
    // The bits are the fixture's initial 0x1111 and 0x2222 with register 21 as the high word, so
    // the setpoint is unchanged.
    EXPECT_TRUE(SetpointBitsAre(0x22221111));
}

} // namespace
