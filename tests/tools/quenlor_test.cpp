// The command-line client run as people run it: a separate process with
// its own registry, the module registered by `quenlor register`, the
// configuration and the port map set with quenlor-reg.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"

namespace {

using nlohmann::json;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line must be one JSON object.
std::vector<json> JsonLines(const std::string &text)
{
    std::vector<json> records;
    for (const std::string &line : Lines(text)) {
        json record = json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << line;
        records.push_back(record);
    }
    return records;
}

// CSV rows, with fields in double quotes where they hold commas or quotes.
std::vector<std::vector<std::string>> CsvRows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : Lines(text)) {
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

bool IsIsoUtc(const std::string &text)
{
    static const std::regex iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    return std::regex_match(text, iso);
}

class Quenlor : public ::testing::Test {
protected:
    Quenlor()
    {
        directory_ = std::filesystem::path(::testing::TempDir()) /
                     ("quenlor_client_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        registry_ = (directory_ / "registry.reg").string();
        UseConfiguration(QUENLOR_SIMULATED_JSON);
        Result registered = Run(std::string("register ") + Quote(QUENLOR_MODULE_PATH));
        EXPECT_EQ(registered.status, 0) << registered.err;
    }
    ~Quenlor() override { std::filesystem::remove_all(directory_); }

    static std::string Quote(const std::string &text) { return "'" + text + "'"; }

    // Builds the JSON configuration and makes it the one the module loads.
    void UseConfiguration(const std::string &jsonPath)
    {
        std::string tdb = (directory_ / "config.tdb").string();
        std::string build = Quote(QUENLOR_TDB_PATH) + " build " + Quote(jsonPath) + " -o " +
                            Quote(tdb) + " >/dev/null";
        ASSERT_EQ(std::system(build.c_str()), 0);
        Reg("add 'HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Recent File List' /v File1 /d " +
            Quote(tdb) + " /f");
    }

    void Reg(const std::string &arguments)
    {
        std::string command = "QUENLOR_REGISTRY=" + Quote(registry_) + " " +
                              Quote(QUENLOR_REG_PATH) + " " + arguments + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    Result Run(const std::string &arguments, const std::string &registry = "") const
    {
        std::string out = (directory_ / "out").string();
        std::string err = (directory_ / "err").string();
        std::string command = "QUENLOR_REGISTRY=" + Quote(registry.empty() ? registry_ : registry) +
                              " " + Quote(QUENLOR_CLIENT_PATH) + " " + arguments + " >" +
                              Quote(out) + " 2>" + Quote(err) + " </dev/null";
        int status = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = Slurp(out);
        result.err = Slurp(err);
        return result;
    }

    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path directory_;
    std::string registry_;
};

TEST_F(Quenlor, StatusReportsTheServer)
{
    Result r = Run("status");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], "vendor:           Halmbrook in-process Modbus OPC Server");
    EXPECT_EQ(lines[1], "state:            running");
    EXPECT_TRUE(IsIsoUtc(lines[2].substr(18))) << lines[2];
    EXPECT_EQ(lines[4], "last update time: never");
    EXPECT_EQ(lines[5], "group count:      0");
    EXPECT_EQ(lines[6], "version:          2.1.1");

    r = Run("status --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u);
    const json &s = records[0];
    EXPECT_EQ(s["vendor"], "Halmbrook in-process Modbus OPC Server");
    EXPECT_EQ(s["state"], "running");
    EXPECT_TRUE(IsIsoUtc(s["start_time"].get<std::string>())) << s;
    EXPECT_TRUE(IsIsoUtc(s["current_time"].get<std::string>())) << s;
    EXPECT_GE(s["current_time"].get<std::string>(), s["start_time"].get<std::string>());
    EXPECT_TRUE(s["last_update_time"].is_null());
    EXPECT_EQ(s["group_count"], 0);
    EXPECT_EQ(s["version"], "2.1.1");
}

TEST_F(Quenlor, BrowsePrintsTheTreeOrOneBranch)
{
    Result r = Run("browse");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Demo/\n"
                     "  Wave\n  Counter\n  Noise\n  Blink\n  Label\n  Setpoint\n"
                     "  Tank/\n"
                     "    Level\n");

    r = Run("browse --ids Demo");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Demo.Wave\nDemo.Counter\nDemo.Noise\nDemo.Blink\nDemo.Label\n"
                     "Demo.Setpoint\nTank/\n  Demo.Tank.Level\n");

    r = Run("--json browse");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[0], (json{{"name", "Demo"}, {"item_id", "Demo"}, {"kind", "branch"}}));
    EXPECT_EQ(records[1], (json{{"name", "Wave"}, {"item_id", "Demo.Wave"}, {"kind", "leaf"}}));
    EXPECT_EQ(records[7], (json{{"name", "Tank"}, {"item_id", "Demo.Tank"}, {"kind", "branch"}}));
    EXPECT_EQ(records[8]["item_id"], "Demo.Tank.Level");

    // Branch names compare exactly, one name per level.
    for (const char *branch : {"demo", "Demo.Wave", "Demo.Nothing", "Nowhere"}) {
        r = Run(std::string("browse ") + branch);
        EXPECT_EQ(r.status, 1) << branch;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(branch), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("0x80070057"), std::string::npos) << r.err;
    }
}

TEST_F(Quenlor, PropsListsSixOrEightPropertiesWithTheirValues)
{
    Result r = Run("props Demo.Tank.Level --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 8u) << r.out;
    const int ids[] = {1, 2, 3, 4, 5, 6, 102, 103};
    const char *types[] = {"VT_I2", "", "VT_I2", "VT_DATE", "VT_I4", "VT_R4", "VT_R8", "VT_R8"};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["id"], ids[i]);
        if (i != 1) {
            EXPECT_EQ(records[i]["type"], types[i]);
        }
    }
    EXPECT_EQ(records[0]["description"], "Item Canonical DataType");
    // The value is declared in the canonical type that property 1 gives.
    const std::pair<int, std::string> typeNumbers[] = {{2, "VT_I2"}, {5, "VT_R8"}};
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
    EXPECT_EQ(lines[0], "   1  Item Canonical DataType  VT_I2    4 (VT_R4)");
    EXPECT_EQ(lines[1], "   2  Item Value               VT_R4    0");
    EXPECT_EQ(lines[2], "   3  Item Quality             VT_I2    0xC0 (good)");
    EXPECT_EQ(lines[4], "   5  Item Access Rights       VT_I4    3 (read/write)");
    EXPECT_EQ(lines[5], "   6  Server Scan Rate         VT_R4    10");

    r = Run("props Demo.Nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Demo.Nothing: 0xC0040007"), std::string::npos) << r.err;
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

    r = Run(std::string("read --device --csv ") + items);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = CsvRows(r.out);
    ASSERT_EQ(rows.size(), 8u) << r.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"item", "value", "type", "quality", "timestamp"}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"Demo.Label", "Testing String Data Type!!!",
                                                 "VT_BSTR", "192", rows[5][4]}));
    EXPECT_TRUE(IsIsoUtc(rows[5][4]));
    EXPECT_EQ(rows[4][2], "VT_BOOL");
    EXPECT_TRUE(rows[4][1] == "true" || rows[4][1] == "false") << rows[4][1];

    r = Run("read --device Demo.Label Demo.Counter");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    std::regex line(R"(^Demo\.Label    Testing String Data Type!!!  good \(0xC0\)  \S+Z$)");
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    // The ramp's first or second step (the update thread may poll it first).
    EXPECT_TRUE(lines[1].rfind("Demo.Counter  0  ", 0) == 0 ||
                lines[1].rfind("Demo.Counter  1  ", 0) == 0)
        << lines[1];
}

TEST_F(Quenlor, ReadFromTheCacheAndOfUnknownItems)
{
    // The cache holds what the group's updates read; a tag that no update
    // has read yet is uncertain, which is not a failure.
    Result r = Run("read --json Demo.Counter Demo.Label");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u);
    for (const json &record : records) {
        EXPECT_NE(record["quality"].get<int>() & 0xC0, 0) << record;
        EXPECT_TRUE(record.contains("value")) << record;
    }

    r = Run("read --device --json Demo.Counter Demo.Nothing");
    EXPECT_EQ(r.status, 1);
    records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["quality"], 0xC0);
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
    const Case cases[] = {
        {"Demo.Setpoint=-3.25", "0x00000000"},
        {"Demo.Counter=5", "0xC0040006"},  // an input register is read only
        {"Demo.Setpoint=abc", "0x80020005"}, // not a number
        {"Demo.Nothing=1", "0xC0040007"},
    };
    std::string all = "write --json";
    for (const Case &c : cases) {
        all += std::string(" ") + c.assignment;
    }
    r = Run(all);
    EXPECT_EQ(r.status, 1);
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 4u) << r.out;
    for (size_t i = 0; i < records.size(); ++i) {
        std::string item(cases[i].assignment);
        item.resize(item.find('='));
        EXPECT_EQ(records[i]["item"], item);
        EXPECT_EQ(records[i]["result"], cases[i].result) << records[i];
        EXPECT_TRUE(records[i]["result_text"].is_string());
        if (i > 0) {
            EXPECT_NE(r.err.find(item + ": " + cases[i].result), std::string::npos) << r.err;
        }
    }
}

TEST_F(Quenlor, ExitStatusTwoForEveryUsageError)
{
    for (const char *arguments : {"", "frobnicate", "read", "write", "write Demo.Setpoint",
                                  "write =5", "props", "read --csv --json Demo.Wave",
                                  "read --bogus Demo.Wave", "status extra"}) {
        Result r = Run(arguments);
        EXPECT_EQ(r.status, 2) << arguments << "\n" << r.out << r.err;
    }
    Result help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("browse"), std::string::npos);
}

TEST_F(Quenlor, ExitStatusOneWhenTheServerCannotBeReached)
{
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

// A real device: the libmodbus slave on a pseudo-terminal, mapped to COM5
// through the registry as the README shows.
class QuenlorOnAPort : public Quenlor {
protected:
    QuenlorOnAPort()
    {
        EXPECT_TRUE(pty.Ok());
        std::string config = (directory_ / "plc.json").string();
        std::ofstream(config) << R"({
  "ports": [ { "name": "COM5", "flowControl": 1 } ],
  "root": { "subgroups": [ {
    "name": "Plc", "params": { "portName": "COM5", "address": 1, "timeout": 200 },
    "tags": [
      { "name": "Setpoint", "dataType": "VT_I2", "registerType": "Reg Output", "address": 10, "length": 1 },
      { "name": "Valve", "dataType": "VT_BOOL", "registerType": "Coil Output", "address": 3, "length": 1 },
      { "name": "Temperature", "dataType": "VT_I2", "registerType": "Reg Input", "address": 4, "length": 1 }
    ] } ] }
})";
        UseConfiguration(config);
        Reg("add 'HKLM\\Software\\Quenlor\\Ports' /v COM5 /d " + Quote(pty.SlavePath()) + " /f");
        slave.SetHolding(10, 1234);
        slave.SetCoil(3, true);
        slave.SetInput(4, 77);
        EXPECT_TRUE(slave.Start());
    }

    quenlor::testing::PtyPair pty;
    quenlor::testing::ModbusSlave slave{pty.MasterFd()};
};

TEST_F(QuenlorOnAPort, ReadsAndWritesTheDevice)
{
    Result r = Run("read --device --json Plc.Setpoint Plc.Valve Plc.Temperature");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["value"], 1234);
    EXPECT_EQ(records[1]["value"], true);
    EXPECT_EQ(records[2]["value"], 77);
    for (const json &record : records) {
        EXPECT_EQ(record["quality"], 0xC0) << record;
    }

    r = Run("write Plc.Setpoint=4321 Plc.Valve=off");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Plc.Setpoint = 4321: done\nPlc.Valve = off: done\n");
    EXPECT_EQ(slave.Holding(10), 4321);
    EXPECT_FALSE(slave.Coil(3));

    r = Run("props --json Plc.Temperature");
    ASSERT_EQ(r.status, 0) << r.err;
    records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1]["value"], 77);
}

TEST_F(QuenlorOnAPort, ASilentDeviceIsABadReadAndExitsOne)
{
    slave.Stop();
    Result r = Run("read --device --json Plc.Setpoint");
    EXPECT_EQ(r.status, 1);
    std::vector<json> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["quality"], 0x18);
    EXPECT_EQ(records[0]["quality_text"], "bad: communication failure");
    EXPECT_NE(r.err.find("Plc.Setpoint: quality 0x18"), std::string::npos) << r.err;
}

} // namespace
