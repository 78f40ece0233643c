// quenlor watch, run as people run it: through a pipe, on a
// pseudo-terminal that shows the redrawing, and against a libmodbus slave.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/tools/client_run.h"

namespace {

using namespace quenlor::testing::client;
using nlohmann::json;
using quenlor::testing::ChildProcess;

constexpr int kEndMs = 20000;

const std::set<std::string> kSimulatedLeaves = {"Demo.Wave",      "Demo.Counter", "Demo.Noise",
                                                "Demo.Blink",     "Demo.Label",   "Demo.Setpoint",
                                                "Demo.Tank.Level"};

TEST_F(Quenlor, WatchAllEndsByItselfAfterItsSecondsWithEveryLeaf)
{
    ChildProcess watch;
    ASSERT_TRUE(Spawn(watch, {"--json", "watch", "--all", "--seconds", "2", "--rate", "200"}));
    ASSERT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
    std::vector<json> records = JsonLines(watch.Rest());
    std::set<std::string> seen;
    std::set<std::string> diagnostics; // the device's items of the _Diagnostics branch
    std::vector<int> counter;
    for (const json &record : records) {
        ASSERT_EQ(record.size(), 6u) << record;
        const std::string item = record["item"].get<std::string>();
        if (item.starts_with("_Diagnostics.Demo.")) {
            diagnostics.insert(item);
            continue;
        }
        seen.insert(item);
        EXPECT_EQ(record["quality"], 0xC0) << record;
        EXPECT_EQ(record["quality_text"], "good");
        EXPECT_TRUE(IsIsoUtc(record["timestamp"].get<std::string>())) << record;
        if (record["item"] == "Demo.Counter") {
            EXPECT_EQ(record["type"], "VT_I2");
            counter.push_back(record["value"].get<int>());
        }
    }
    EXPECT_EQ(seen, kSimulatedLeaves);
    EXPECT_EQ(diagnostics.size(), 11u);
    // Every update period delivers the ramp's next step.
    ASSERT_GE(counter.size(), 3u);
    EXPECT_TRUE(std::is_sorted(counter.begin(), counter.end())) << watch.Rest();
    EXPECT_LT(counter.front(), counter.back());
}

TEST_F(Quenlor, WatchCountStopsAfterThatManyChangesInAll)
{
    ChildProcess watch;
    ASSERT_TRUE(Spawn(
        watch, {"watch", "--csv", "--count", "5", "--rate", "50", "Demo.Counter", "Demo.Label"}));
    ASSERT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
    std::vector<std::vector<std::string>> rows = CsvRows(watch.Rest());
    ASSERT_EQ(rows.size(), 6u) << watch.Rest();
    EXPECT_EQ(rows[0], (std::vector<std::string>{"item", "value", "type", "quality", "timestamp"}));
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 5u);
        EXPECT_TRUE(rows[i][0] == "Demo.Counter" || rows[i][0] == "Demo.Label") << rows[i][0];
        EXPECT_EQ(rows[i][3], "192");
        EXPECT_TRUE(IsIsoUtc(rows[i][4])) << rows[i][4];
    }

    // Text through a pipe: one line per change.
    ChildProcess text;
    ASSERT_TRUE(Spawn(text, {"watch", "--count", "3", "--rate", "50", "Demo.Label"}));
    ASSERT_EQ(text.Wait(kEndMs), 0) << text.Errors();
    std::vector<std::string> lines = Lines(text.Rest());
    ASSERT_EQ(lines.size(), 3u) << text.Rest();
    std::regex line(R"(^Demo\.Label  Testing String Data Type!!!  good \(0xC0\)  \S+Z$)");
    for (const std::string &l : lines) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
}

TEST_F(Quenlor, WatchReportsAnUnknownItemAndFollowsTheOthers)
{
    ChildProcess watch;
    ASSERT_TRUE(Spawn(watch, {"--json", "watch", "--count", "2", "--rate", "50", "Demo.Nothing",
                              "Demo.Counter"}));
    EXPECT_EQ(watch.Wait(kEndMs), 1);
    std::vector<json> records = JsonLines(watch.Rest());
    ASSERT_EQ(records.size(), 3u) << watch.Rest();
    EXPECT_EQ(records[0], (json{{"item", "Demo.Nothing"},
                                {"error", "0xC0040007"},
                                {"error_text", "the item ID names no item of the server"}}));
    EXPECT_EQ(records[1]["item"], "Demo.Counter");
    EXPECT_EQ(records[2]["item"], "Demo.Counter");
    EXPECT_NE(watch.Errors().find("Demo.Nothing: 0xC0040007"), std::string::npos);

    // With nothing left to follow it ends at once.
    ChildProcess none;
    ASSERT_TRUE(Spawn(none, {"watch", "Demo.Nothing"}));
    EXPECT_EQ(none.Wait(kEndMs), 1);
    EXPECT_EQ(none.Rest(), "");
}

// What a terminal shows after `output`: lines of text, with the cursor
// moved by CR, LF and the CSI sequences A (up), B (down) and 2K (erase
// the line) that the redrawing uses. Any other sequence fails the test.
std::vector<std::string> Screen(const std::string &output)
{
    std::vector<std::string> screen(1);
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        char c = output[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
        } else if (c == '\x1b') {
            size_t end = output.find_first_of("ABK", i);
            EXPECT_NE(end, std::string::npos);
            EXPECT_EQ(output[i + 1], '[');
            std::string number = output.substr(i + 2, end - i - 2);
            int n = number.empty() ? 1 : std::stoi(number);
            if (output[end] == 'A') {
                row -= std::min<size_t>(row, static_cast<size_t>(n));
            } else if (output[end] == 'B') {
                row += static_cast<size_t>(n);
            } else {
                EXPECT_EQ(n, 2);
                screen.resize(std::max(screen.size(), row + 1));
                screen[row].clear();
            }
            i = end;
            continue;
        } else {
            screen.resize(std::max(screen.size(), row + 1));
            std::string &text = screen[row];
            text.resize(std::max(text.size(), column + 1), ' ');
            text[column++] = c;
        }
        screen.resize(std::max(screen.size(), row + 1));
    }
    while (!screen.empty() && screen.back().empty()) {
        screen.pop_back();
    }
    return screen;
}

TEST_F(Quenlor, WatchOnATerminalRedrawsOneLinePerItemInPlace)
{
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ChildProcess watch;
    ASSERT_TRUE(Spawn(
        watch,
        {"watch", "--seconds", "1.5", "--rate", "100", "Demo.Counter", "Demo.Label", "Demo.Wave"},
        slave));
    ::close(slave);
    // The terminal's far end reads until the program has closed its side.
    std::string output;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, kEndMs) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    ASSERT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();

    // Three lines are written once; after that every change moves up to
    // its item's line and rewrites it, so no new line is ever started.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3) << output;
    size_t redraws = 0;
    for (size_t at = output.find("\x1b[3A\r\x1b[2KDemo.Counter"); at != std::string::npos;
         at = output.find("\x1b[3A\r\x1b[2KDemo.Counter", at + 1)) {
        ++redraws;
    }
    EXPECT_GE(redraws, 3u) << output;
    EXPECT_NE(output.find("\x1b[2A\r\x1b[2KDemo.Label"), std::string::npos) << output;
    EXPECT_NE(output.find("\x1b[1A\r\x1b[2KDemo.Wave"), std::string::npos) << output;

    std::vector<std::string> screen = Screen(output);
    ASSERT_EQ(screen.size(), 3u) << output;
    std::regex counter(R"(^Demo\.Counter  (\d+)  good \(0xC0\)  \S+Z$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(screen[0], match, counter)) << screen[0];
    EXPECT_GT(std::stoi(match[1]), 0); // the last step, not the first
    EXPECT_TRUE(std::regex_match(
        screen[1],
        std::regex(R"(^Demo\.Label    Testing String Data Type!!!  good \(0xC0\)  \S+Z$)")))
        << screen[1];
    EXPECT_EQ(screen[2].rfind("Demo.Wave     ", 0), 0u) << screen[2];
}

TEST_F(QuenlorOnAPort, WatchFollowsTheDeviceUntilInterrupted)
{
    ChildProcess watch;
    ASSERT_TRUE(Spawn(watch, {"--json", "watch", "--rate", "50", "Plc.Temperature"}));
    // Reads records until one satisfies `wanted`.
    auto until = [&](auto wanted) {
        std::string line;
        while (watch.ReadLine(line, 5000)) {
            json record = json::parse(line, nullptr, false);
            if (wanted(record)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(until([](const json &r) { return r["value"] == 77 && r["quality"] == 0xC0; }));
    slave.SetInput(4, 78);
    EXPECT_TRUE(until([](const json &r) { return r["value"] == 78; }));
    // A device that stops answering is a change of quality, with the value
    // last read.
    slave.Stop();
    EXPECT_TRUE(until([](const json &r) {
        return r["quality"] == 0x18 && r["quality_text"] == "bad: communication failure" &&
               r["value"] == 78;
    }));
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
}

} // namespace
