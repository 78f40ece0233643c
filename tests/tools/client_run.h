// What the tests of the command-line client share: the client run as
// people run it, a separate process with its own registry, the module
// registered by `quenlor register`, the configuration and the port map set
// with quenlor-reg; and the readers of its line, JSON Lines and CSV output.
#pragma once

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

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"

namespace quenlor::testing::client {

using nlohmann::json;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line must be one JSON object.
inline std::vector<json> JsonLines(const std::string &text)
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
inline std::vector<std::vector<std::string>> CsvRows(const std::string &text)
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

inline bool IsIsoUtc(const std::string &text)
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

    // Starts the client with `arguments` in a process of its own, standard
    // output on a pipe (or on `stdoutFd`).
    bool Spawn(ChildProcess &child, const std::vector<std::string> &arguments,
               int stdoutFd = -1) const
    {
        std::vector<std::string> argv{QUENLOR_CLIENT_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child.Start(argv, {"QUENLOR_REGISTRY=" + registry_}, stdoutFd);
    }

    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path directory_;
    std::string registry_;
};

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

    PtyPair pty;
    ModbusSlave slave{pty.MasterFd()};
};

} // namespace quenlor::testing::client
