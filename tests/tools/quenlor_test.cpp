// The command-line client run as people run it: a separate process with
// its own registry, the module registered by `quenlor register`, the
// configuration and the port map set with quenlor-reg.
#include "tests/tools/client_run.h"

namespace {

using namespace quenlor::testing::client;
using nlohmann::json;

// The fixture's constructor has already built the simulated configuration and registered the
// module before the body starts. A `Run` is a client process of its own, so what carries over from
// one to the next is what lies on disk, such as the registry file, and not the state of a running
// server.
TEST_F(Quenlor, StatusReportsTheServer)
{
    Result r = Run("status");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // An ASSERT and not an EXPECT: the lines are indexed up to 6 below, and reading past the end
    // of a shorter vector would be undefined.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], "vendor:           Halmbrook in-process Modbus OPC Server");
    EXPECT_EQ(lines[1], "state:            running");
    // The labels are padded to 18 characters, the length of "last update time: ", so the value
    // starts at offset 18. The time changes from run to run, which is why its form is checked and
    // not its text.
    EXPECT_TRUE(IsIsoUtc(lines[2].substr(18))) << lines[2];
    EXPECT_EQ(lines[4], "last update time: never");
    EXPECT_EQ(lines[5], "group count:      0");
    EXPECT_EQ(lines[6], "version:          2.1.1");

    // The option follows the subcommand here and precedes it in other tests (`--json browse`);
    // both places have to work.
    r = Run("status --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u);
    const json &s = records[0];
    EXPECT_EQ(s["vendor"], "Halmbrook in-process Modbus OPC Server");
    EXPECT_EQ(s["state"], "running");
    EXPECT_TRUE(IsIsoUtc(s["start_time"].get<std::string>())) << s;
    EXPECT_TRUE(IsIsoUtc(s["current_time"].get<std::string>())) << s;
    // The two strings can be compared as text because the form checked above has a fixed width,
    // runs from year to millisecond and is in UTC, so the order of the characters is the order of
    // time.
    EXPECT_GE(s["current_time"].get<std::string>(), s["start_time"].get<std::string>());
    // What the text output calls "never" is a JSON null, so a program need not know the word.
    EXPECT_TRUE(s["last_update_time"].is_null());
    EXPECT_EQ(s["group_count"], 0);
    EXPECT_EQ(s["version"], "2.1.1");
}

TEST_F(Quenlor, BrowsePrintsTheTreeOrOneBranch)
{
    Result r = Run("browse");
    ASSERT_EQ(r.status, 0) << r.err;
    // Two spaces per level, and a slash after the name of a branch. The whole output is compared,
    // so a new item in the simulated configuration or a new diagnostics counter has to be added
    // here, and the counts and indexes of the JSON part below move with it.
    EXPECT_EQ(r.out, "Demo/\n"
                     "  Wave\n  Counter\n  Noise\n  Blink\n  Label\n  Setpoint\n"
                     "  Tank/\n"
                     "    Level\n"
                     "_Diagnostics/\n"
                     "  Demo/\n"
                     "    State\n    Requests\n    Failures\n    Timeouts\n    ChecksumErrors\n"
                     "    Exceptions\n    LateAnswers\n    LastException\n    LastError\n"
                     "    LastGood\n    ResponseMs\n");

    r = Run("browse --ids Demo");
    ASSERT_EQ(r.status, 0) << r.err;
    // With `--ids` a leaf shows its full item ID while a branch keeps its bare name and slash. The
    // branch that was asked for is not printed itself, so its children start at the left margin.
    EXPECT_EQ(r.out, "Demo.Wave\nDemo.Counter\nDemo.Noise\nDemo.Blink\nDemo.Label\n"
                     "Demo.Setpoint\nTank/\n  Demo.Tank.Level\n");

    r = Run("--json browse");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    // Nine records for Demo (the branch, its six leaves, Tank and Level), two for the branches
    // _Diagnostics and its Demo, and eleven for the counters below them. The order is that of the
    // tree, a branch before its children, so _Diagnostics is at index 9 and the last counter at
    // 21.
    ASSERT_EQ(records.size(), 9u + 2u + 11u);
    EXPECT_EQ(records[9],
              (json{{"name", "_Diagnostics"}, {"item_id", "_Diagnostics"}, {"kind", "branch"}}));
    EXPECT_EQ(records[21]["item_id"], "_Diagnostics.Demo.ResponseMs");
    EXPECT_EQ(records[0], (json{{"name", "Demo"}, {"item_id", "Demo"}, {"kind", "branch"}}));
    EXPECT_EQ(records[1], (json{{"name", "Wave"}, {"item_id", "Demo.Wave"}, {"kind", "leaf"}}));
    // `name` is the one level and `item_id` the dotted path from the root; only for a top-level
    // branch are they the same.
    EXPECT_EQ(records[7], (json{{"name", "Tank"}, {"item_id", "Demo.Tank"}, {"kind", "branch"}}));
    EXPECT_EQ(records[8]["item_id"], "Demo.Tank.Level");

    // Branch names compare exactly, one name per level.
    for (const char *branch : {"demo", "Demo.Wave", "Demo.Nothing", "Nowhere"}) {
        r = Run(std::string("browse ") + branch);
        EXPECT_EQ(r.status, 1) << branch;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(branch), std::string::npos) << r.err;
        // 0x80070057 is E_INVALIDARG. "Demo.Wave" is refused as well, although it is a valid item
        // ID, because the argument is a branch.
        EXPECT_NE(r.err.find("0x80070057"), std::string::npos) << r.err;
    }
}

TEST_F(Quenlor, PropsListsSixOrEightPropertiesWithTheirValues)
{
    Result r = Run("props Demo.Tank.Level --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    // Demo.Tank.Level is an analog tag, so the two properties of its engineering range, 102 (high,
    // 5000) and 103 (low, 0), join the six that a plain tag such as Demo.Setpoint has.
    ASSERT_EQ(records.size(), 8u) << r.out;
    const int ids[] = {1, 2, 3, 4, 5, 6, 102, 103};
    const char *types[] = {"VT_I2", "", "VT_I2", "VT_DATE", "VT_I4", "VT_R4", "VT_R8", "VT_R8"};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["id"], ids[i]);
        // Property 2 is the item's value, whose type depends on the item; its entry in `types` is
        // left empty and the type is checked against property 1 below.
        if (i != 1) {
            EXPECT_EQ(records[i]["type"], types[i]);
        }
    }
    EXPECT_EQ(records[0]["description"], "Item Canonical DataType");
    // The value is declared in the canonical type that property 1 gives.
    const std::pair<int, std::string> typeNumbers[] = {{2, "VT_I2"}, {5, "VT_R8"}};
    // Either pair is accepted, 2 with VT_I2 or 5 with VT_R8, but not a mixture: a property 1 of 2
    // beside a value declared as VT_R8 leaves `declared` false.
    bool declared = false;
    for (const auto &[number, name] : typeNumbers) {
        declared = declared || (records[0]["value"] == number && records[1]["type"] == name);
    }
    EXPECT_TRUE(declared) << records[0] << records[1];
    EXPECT_EQ(records[2]["value"], 0xC0);
    EXPECT_TRUE(IsIsoUtc(records[3]["value"].get<std::string>())) << records[3];
    EXPECT_EQ(records[4]["value"], 1); // read only
    EXPECT_EQ(records[5]["value"], 10.0);
    EXPECT_EQ(records[6]["value"], 5000.0);
    EXPECT_EQ(records[7]["value"], 0.0);

    r = Run("props Demo.Setpoint");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // The text form adds the meaning to the bare number: 4 is the variant type VT_R4, 0xC0 is good
    // quality, 3 is read/write. The line at index 3 holds the timestamp, which differs from run to
    // run and is not compared.
    EXPECT_EQ(lines[0], "   1  Item Canonical DataType  VT_I2    4 (VT_R4)");
    EXPECT_EQ(lines[1], "   2  Item Value               VT_R4    0");
    EXPECT_EQ(lines[2], "   3  Item Quality             VT_I2    0xC0 (good)");
    EXPECT_EQ(lines[4], "   5  Item Access Rights       VT_I4    3 (read/write)");
    EXPECT_EQ(lines[5], "   6  Server Scan Rate         VT_R4    10");

    r = Run("props Demo.Nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // 0xC0040007 is the OPC error for an unknown item ID. It goes to standard error, and standard
    // output stays empty.
    EXPECT_NE(r.err.find("Demo.Nothing: 0xC0040007"), std::string::npos) << r.err;
}

// The diagnostics counters are VT_UI4: numbers in text and JSON alike.
TEST_F(Quenlor, UnsignedLongItemsShowAsNumbers)
{
    Result r = Run("read --device --json _Diagnostics.Demo.Requests _Diagnostics.Demo.Failures");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out;
    for (const json &record : records) {
        EXPECT_EQ(record["type"], "VT_UI4") << record;
        // The parser stores a whole number without a sign as unsigned, so this fails for a quoted
        // "0" and for 0.0 alike. It is an ASSERT because `get` on a string would throw.
        ASSERT_TRUE(record["value"].is_number_unsigned()) << record;
        EXPECT_EQ(record["value"].get<uint64_t>(), 0u) << record; // a simulated device
    }
    r = Run("read --device _Diagnostics.Demo.Failures");
    ASSERT_EQ(r.status, 0) << r.err;
    // `rfind` with position 0 can match only at the start, which makes it a test of the prefix;
    // the timestamp that follows is left out.
    EXPECT_EQ(r.out.rfind("_Diagnostics.Demo.Failures  0  good (0xC0)  ", 0), 0u) << r.out;
}

TEST_F(Quenlor, ReadFromTheDevicesGivesEverySimulatedItem)
{
    const char *items = "Demo.Wave Demo.Counter Demo.Noise Demo.Blink Demo.Label Demo.Setpoint "
                        "Demo.Tank.Level";
    Result r = Run(std::string("read --device --json ") + items);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 7u) << r.out;
    // An analog tag's value comes scaled, as a double.
    const char *types[] = {"VT_R8", "VT_I2", "VT_UI2", "VT_BOOL", "VT_BSTR", "VT_R4", "VT_R8"};
    // The names are read back from the same string that went onto the command line, so the loop
    // also checks that the records come in the order of the request. `types` must be kept in that
    // order too.
    std::istringstream names(items);
    for (size_t i = 0; i < records.size(); ++i) {
        std::string name;
        names >> name;
        const json &record = records[i];
        EXPECT_EQ(record["item"], name);
        EXPECT_EQ(record["type"], types[i]) << record;
        EXPECT_EQ(record["quality"], 0xC0) << record;
        EXPECT_EQ(record["quality_text"], "good");
        EXPECT_TRUE(IsIsoUtc(record["timestamp"].get<std::string>())) << record;
    }
    EXPECT_TRUE(records[0]["value"].is_number());
    // The ramp's first steps: the group's update thread may have polled it
    // once before the device read.
    EXPECT_GE(records[1]["value"].get<int>(), 0);
    EXPECT_LE(records[1]["value"].get<int>(), 1);
    EXPECT_TRUE(records[3]["value"].is_boolean());
    EXPECT_EQ(records[4]["value"], "Testing String Data Type!!!");
    EXPECT_EQ(records[5]["value"], 0);
    // Scaled into the tag's engineering range, 0 to 5000.
    EXPECT_GE(records[6]["value"].get<double>(), 0.0);
    EXPECT_LE(records[6]["value"].get<double>(), 5000.0);

    r = Run(std::string("read --device --csv ") + items);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = CsvRows(r.out);
    // One header row and seven items, so item i of the request is in row i + 1: Demo.Label, the
    // fifth, is row 5.
    ASSERT_EQ(rows.size(), 8u) << r.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"item", "value", "type", "quality", "timestamp"}));
    // CSV gives the quality in decimal, 192 for 0xC0. The timestamp is compared with itself, which
    // only fills the fifth place so that the row can be compared whole; its form is checked on its
    // own afterwards.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"Demo.Label", "Testing String Data Type!!!",
                                                 "VT_BSTR", "192", rows[5][4]}));
    EXPECT_TRUE(IsIsoUtc(rows[5][4]));
    EXPECT_EQ(rows[4][2], "VT_BOOL");
    EXPECT_TRUE(rows[4][1] == "true" || rows[4][1] == "false") << rows[4][1];

    r = Run("read --device Demo.Label Demo.Counter");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    // Columns are padded to the longest entry plus two spaces: "Demo.Label" has 10 characters and
    // "Demo.Counter" 12, hence the four spaces after the label.
    std::regex line(R"(^Demo\.Label    Testing String Data Type!!!  good \(0xC0\)  \S+Z$)");
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    // The ramp's first or second step (the update thread may poll it first).
    EXPECT_TRUE(lines[1].rfind("Demo.Counter  0  ", 0) == 0 ||
                lines[1].rfind("Demo.Counter  1  ", 0) == 0)
        << lines[1];
}

TEST_F(Quenlor, ReadFromTheCacheAndOfUnknownItems)
{
    // The cache holds what the group's updates read.
    Result r = Run("read --json Demo.Counter Demo.Label");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u);
    // It waits for the group's first update of every item, so that each
    // has been read.
    for (const json &record : records) {
        EXPECT_EQ(record["quality"], 0xC0) << record;
        EXPECT_FALSE(record["value"].is_null()) << record;
    }

    // One unknown item makes the exit status 1 but does not cost the others their values: the
    // record of Demo.Counter is still complete.
    r = Run("read --device --json Demo.Counter Demo.Nothing");
    EXPECT_EQ(r.status, 1);
    records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["quality"], 0xC0);
    // The whole object is compared, so the record of a refused item must hold these three keys and
    // no value, quality or timestamp beside them.
    EXPECT_EQ(records[1], (json{{"item", "Demo.Nothing"},
                                {"error", "0xC0040007"},
                                {"error_text", "the item ID names no item of the server"}}));
    EXPECT_NE(r.err.find("Demo.Nothing: 0xC0040007 (the item ID names no item of the server)"),
              std::string::npos)
        << r.err;
}

TEST_F(Quenlor, WriteConvertsToTheItemsTypeAndReportsEachItem)
{
    Result r = Run("write Demo.Setpoint=21.5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Demo.Setpoint = 21.5: done\n");

    struct Case {
        const char *assignment;
        const char *result;
    };
    // The codes are success, OPC's bad access rights (0xC0040006), the type mismatch
    // DISP_E_TYPEMISMATCH (0x80020005) and OPC's unknown item ID. The case that succeeds has to
    // stay first, since the loop below expects an error message for the cases after it.
    const Case cases[] = {
        {"Demo.Setpoint=-3.25", "0x00000000"},
        {"Demo.Counter=5", "0xC0040006"},    // an input register is read only
        {"Demo.Setpoint=abc", "0x80020005"}, // not a number
        {"Demo.Nothing=1", "0xC0040007"},
    };
    std::string all = "write --json";
    for (const Case &c : cases) {
        all += std::string(" ") + c.assignment;
    }
    // All four assignments go in one run, which shows that a refused item does not keep the rest
    // from being reported.
    r = Run(all);
    EXPECT_EQ(r.status, 1);
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 4u) << r.out;
    for (size_t i = 0; i < records.size(); ++i) {
        std::string item(cases[i].assignment);
        // Cuts "Demo.Counter=5" at index 12 to "Demo.Counter". A case without an equals sign would
        // make `find` return npos and `resize` throw.
        item.resize(item.find('='));
        EXPECT_EQ(records[i]["item"], item);
        EXPECT_EQ(records[i]["result"], cases[i].result) << records[i];
        EXPECT_TRUE(records[i]["result_text"].is_string());
        if (i > 0) {
            EXPECT_NE(r.err.find(item + ": " + cases[i].result), std::string::npos) << r.err;
        }
    }
}

// Status 2 is for a command line that cannot be carried out as written; a command that was
// understood but failed ends with 1, as in the tests around this one. The empty string stands for
// a client started with no arguments.
TEST_F(Quenlor, ExitStatusTwoForEveryUsageError)
{
    for (const char *arguments :
         {"", "frobnicate", "read", "write", "write Demo.Setpoint", "write =5", "props",
          "read --csv --json Demo.Wave", "read --bogus Demo.Wave", "status extra", "watch",
          "watch --all Demo.Wave", "watch --count 1 --seconds 1 Demo.Wave",
          "watch --deadband 150 Demo.Wave", "watch --count 0 Demo.Wave",
          "watch --csv --json Demo.Wave"}) {
        Result r = Run(arguments);
        EXPECT_EQ(r.status, 2) << arguments << "\n" << r.out << r.err;
    }
    Result help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("browse"), std::string::npos);
}

TEST_F(Quenlor, AConfigurationThatDidNotLoadIsStatedAndBrowsesAsEmpty)
{
    const std::string missing = (directory_ / "absent.tdb").string();
    // Overwrites the File1 value that the fixture's constructor set, so the next client process is
    // pointed at a file that was never created.
    Reg("add 'HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Recent File List' /v File1 /d " +
        Quote(missing) + " /f");
    const std::string log = (directory_ / "quenlor.log").string();
    Reg("add 'HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Settings' /v LogFile /d " + Quote(log) +
        " /f");

    // `status` counts the missing configuration as a failure but still prints its seven lines,
    // while `browse` below succeeds with an empty tree. Scripts can therefore detect this state
    // from the exit status of `status`, not from that of `browse`.
    Result r = Run("status");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[1], "state:            no configuration");
    EXPECT_NE(r.err.find("configuration file did not load"), std::string::npos) << r.err;
    r = Run("status --json");
    EXPECT_EQ(r.status, 1);
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["state"], "no configuration");

    r = Run("browse");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The address space is empty.\n");

    // Read after the runs, because it is the client processes that cause the log to be written.
    // The text is searched for and not compared, as other entries may surround it.
    const std::string text = Slurp(log);
    EXPECT_NE(text.find("error configuration not loaded: \"" + missing + "\": missing\n"),
              std::string::npos)
        << text;
}

TEST_F(Quenlor, StatusDevicesGivesOneLinePerDeviceFromItsDiagnostics)
{
    Result r = Run("status --devices");
    ASSERT_EQ(r.status, 0) << r.err;
    // The literals join into a single line of output. The simulated device shows zero requests and
    // "not polled", in line with the zero counters that the read of _Diagnostics gives.
    EXPECT_EQ(r.out, "Demo: not polled, 0 requests, 0 failures (0 timeouts, 0 checksum errors, "
                     "0 exceptions, 0 late answers), no error, last good answer: never, last "
                     "round trip 0 ms\n");
    r = Run("--json status --devices");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(records[0]["device"], "Demo");
    EXPECT_EQ(records[0]["state"], "not polled");
    EXPECT_EQ(records[0]["requests"], 0);
    EXPECT_TRUE(records[0]["last_good"].is_null());

    // The branch is browsed and read like any other.
    r = Run("read --json _Diagnostics.Demo.State _Diagnostics.Demo.Requests");
    ASSERT_EQ(r.status, 0) << r.err;
    records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out;
    EXPECT_EQ(records[0]["value"], "not polled");
    EXPECT_EQ(records[0]["quality"], 0xC0);
}

TEST_F(Quenlor, ExitStatusOneWhenTheServerCannotBeReached)
{
    // The second argument replaces the fixture's registry for this run only. No file of that name
    // was created, so the client finds no registered module there.
    Result r = Run("status", (directory_ / "empty.reg").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the module registered?"), std::string::npos) << r.err;

    r = Run("--progid Other.Server read Demo.Wave");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Other.Server"), std::string::npos) << r.err;

    // Unregistered, the class is gone.
    ASSERT_EQ(Run(std::string("unregister ") + Quote(QUENLOR_MODULE_PATH)).status, 0);
    EXPECT_EQ(Run("status").status, 1);
    EXPECT_EQ(Run("register /nonexistent/Quenlor.so").status, 1);
}

TEST_F(QuenlorOnAPort, ReadsAndWritesTheDevice)
{
    Result r = Run("read --device --json Plc.Setpoint Plc.Valve Plc.Temperature");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 3u);
    // These are the values the fixture put into the slave: holding register 10, coil 3 and input
    // register 4, so one read covers three kinds of Modbus register.
    EXPECT_EQ(records[0]["value"], 1234);
    EXPECT_EQ(records[1]["value"], true);
    EXPECT_EQ(records[2]["value"], 77);
    for (const json &record : records) {
        EXPECT_EQ(record["quality"], 0xC0) << record;
    }

    r = Run("write Plc.Setpoint=4321 Plc.Valve=false");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Plc.Setpoint = 4321: done\nPlc.Valve = false: done\n");
    // Looks into the slave itself, so the write is shown to have reached the device and not just
    // to have been reported as done by the client.
    EXPECT_EQ(slave.Holding(10), 4321);
    EXPECT_FALSE(slave.Coil(3));

    r = Run("props --json Plc.Temperature");
    ASSERT_EQ(r.status, 0) << r.err;
    records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 6u);
    // The records are in order of property ID, so index 1 is property 2, the item's value. There
    // are six of them because this tag has no analog range.
    EXPECT_EQ(records[1]["value"], 77);
}

TEST_F(QuenlorOnAPort, ASilentDeviceIsABadReadAndExitsOne)
{
    // The slave stops answering while the pseudo-terminal stays open, so the port can still be
    // opened and the request runs into the 200 that the fixture's configuration sets as the
    // device's timeout.
    slave.Stop();
    Result r = Run("read --device --json Plc.Setpoint");
    EXPECT_EQ(r.status, 1);
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u);
    // 0x18 is OPC's bad quality with the substatus communication failure. The item is known, so it
    // gets an ordinary record with a quality, not the `error` record of an unknown item; the exit
    // status is 1 all the same.
    EXPECT_EQ(records[0]["quality"], 0x18);
    EXPECT_EQ(records[0]["quality_text"], "bad: communication failure");
    EXPECT_NE(r.err.find("Plc.Setpoint: quality 0x18"), std::string::npos) << r.err;
}

// A device whose values are what people get to see of floating point: a
// scaled register that comes out as 0.7000000000000001, and a single of
// 1/3 whose shortest exact form has eight digits.
class QuenlorWithFractions : public QuenlorOnAPort {
protected:
    // The base constructors have already loaded another configuration and started the slave. This
    // one replaces the configuration and keeps the slave, the pseudo-terminal and the mapping of
    // COM5, which is why the port must have the same name here.
    QuenlorWithFractions()
    {
        std::string config = (directory_ / "fractions.json").string();
        std::ofstream(config) << R"({
  "ports": [ { "name": "COM5", "flowControl": 1 } ],
  "root": { "subgroups": [ {
    "name": "Plc", "params": { "portName": "COM5", "address": 1, "timeout": 2000 },
    "tags": [
      { "name": "Ratio", "dataType": "VT_I2", "registerType": "Reg Output", "address": 30, "length": 1,
        "analog": 1, "analogData": { "euLow": 0, "euHigh": 10, "rawLow": 0, "rawHigh": 100 } },
      { "name": "Third", "dataType": "VT_R4", "registerType": "Reg Output", "address": 40, "length": 2 }
    ] } ] }
})";
        UseConfiguration(config);
        // Raw 0 to 100 is scaled to 0 to 10, so the register value 7 becomes 7 / 100 * 10, which
        // in doubles is 0.7000000000000001 and not 0.7.
        slave.SetHolding(30, 7);
        // 1/3 as a single, 0x3EAAAAAB, the low word first.
        slave.SetHolding(40, 0xAAAB);
        slave.SetHolding(41, 0x3EAA);
    }
};

TEST_F(QuenlorWithFractions, NumbersShowAsOpcClientsShowThemAndJsonKeepsThemExact)
{
    Result r = Run("read --device Plc.Ratio Plc.Third");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // Text output rounds the last digit's noise away. The nine spaces after 0.7 come from the
    // column width, set by the ten characters of 0.33333334 plus two.
    EXPECT_EQ(lines[0].rfind("Plc.Ratio  0.7         good (0xC0)  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Plc.Third  0.33333334  good (0xC0)  ", 0), 0u) << lines[1];

    r = Run("--json read --device Plc.Ratio Plc.Third");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u);
    // The order of the operations matters, as the doubles are compared exactly: 7.0 * 10.0 / 100.0
    // would give 0.7 and fail.
    EXPECT_EQ(records[0]["value"].get<double>(), 7.0 / 100.0 * 10.0);
    EXPECT_EQ(records[0]["value"].dump(), "0.7000000000000001");
    // The single must be written with its own shortest digits. Widened to a double first, it would
    // show as 0.3333333432674408.
    EXPECT_EQ(records[1]["value"].dump(), "0.33333334");

    // --digits: that many after the point.
    r = Run("watch --digits 2 --count 2 --rate 50 Plc.Ratio Plc.Third");
    ASSERT_EQ(r.status, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The order in which the two items are reported is not part of the test. Sorting puts
    // Plc.Ratio before Plc.Third whichever came first.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0].rfind("Plc.Ratio  0.70  good (0xC0)  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Plc.Third  0.33  good (0xC0)  ", 0), 0u) << lines[1];
}

TEST_F(QuenlorWithFractions, AValueTheServerHasNeverReadIsNullInJson)
{
    // No group polls the device, so it has never given a good answer: the
    // time of its last one is a value the server does not have.
    Result r = Run("--json read --timeout 1 _Diagnostics.Plc.LastGood");
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out << r.err;
    // 0x40 is uncertain quality, neither good (0xC0) nor bad. The value is null but the type is
    // still given, so a reader can tell a date that is not there yet from an unknown item.
    EXPECT_EQ(records[0]["quality"], 0x40) << records[0];
    EXPECT_TRUE(records[0]["value"].is_null()) << records[0];
    EXPECT_EQ(records[0]["type"], "VT_DATE") << records[0];
}

} // namespace
