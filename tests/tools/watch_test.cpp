// quenlor watch, run as people run it: through a pipe, on a
// pseudo-terminal that shows the redrawing, and against a libmodbus slave.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/tools/client_run.h"

namespace {

using namespace quenlor::testing::client;
using nlohmann::json;
using quenlor::testing::ChildProcess;

// Upper limit in milliseconds for a child to finish or for terminal output to arrive. It is far
// above the longest run asked for here, 2 seconds, so that a slow machine does not fail the tests.
constexpr int kEndMs = 20000;

// A set, so comparing with it ignores the order in which items arrive and how often each one does.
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
    // The header plus five changes. The count covers both items together, and how the five are
    // shared between them is not fixed.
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
    // The label's text is the same in all three expected lines, so the count must be reached by
    // updates that repeat the value.
    ASSERT_TRUE(Spawn(text, {"watch", "--count", "3", "--rate", "50", "Demo.Label"}));
    ASSERT_EQ(text.Wait(kEndMs), 0) << text.Errors();
    std::vector<std::string> lines = Lines(text.Rest());
    ASSERT_EQ(lines.size(), 3u) << text.Rest();
    // Only one item is watched, so its name gets no padding, just the two separating spaces.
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
    // The unknown item decides the exit status, even though the other one is followed to its full
    // count.
    EXPECT_EQ(watch.Wait(kEndMs), 1);
    std::vector<json> records = JsonLines(watch.Rest());
    // One error record and two changes: the error comes first and does not use up any of --count
    // 2.
    ASSERT_EQ(records.size(), 3u) << watch.Rest();
    EXPECT_EQ(records[0], (json{{"item", "Demo.Nothing"},
                                {"error", "0xC0040007"},
                                {"error_text", "the item ID names no item of the server"}}));
    EXPECT_EQ(records[1]["item"], "Demo.Counter");
    EXPECT_EQ(records[2]["item"], "Demo.Counter");
    EXPECT_NE(watch.Errors().find("Demo.Nothing: 0xC0040007"), std::string::npos);

    // With nothing left to follow it ends at once.
    ChildProcess none;
    // There is no count or time limit, so only the lack of valid items can end this run before the
    // wait gives up.
    ASSERT_TRUE(Spawn(none, {"watch", "Demo.Nothing"}));
    EXPECT_EQ(none.Wait(kEndMs), 1);
    EXPECT_EQ(none.Rest(), "");
}

// What a terminal shows after `output`: lines of text, with the cursor
// moved by CR, LF and the CSI sequences A (up), B (down) and 2K (erase
// the line) that the redrawing uses. Any other sequence fails the test.
std::vector<std::string> Screen(const std::string &output)
{
    // Rows are added as the cursor needs them. Row and column may point past the existing text, so
    // each write or erase resizes before it indexes.
    std::vector<std::string> screen(1);
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        char c = output[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            // Moves down but keeps the column, as a terminal does; going back to column 0 takes a
            // CR.
            ++row;
        } else if (c == '\x1b') {
            // The final letter ends the sequence: in ESC [ 3 A the digits between the bracket and
            // the A give n = 3.
            size_t end = output.find_first_of("ABK", i);
            EXPECT_NE(end, std::string::npos);
            EXPECT_EQ(output[i + 1], '[');
            std::string number = output.substr(i + 2, end - i - 2);
            // A missing number means 1, as usual for cursor moves. A bare K thus fails the check
            // for 2 below.
            int n = number.empty() ? 1 : std::stoi(number);
            if (output[end] == 'A') {
                // Stops at the top row; without the limit, moving up 3 from row 2 would wrap the
                // unsigned index.
                row -= std::min<size_t>(row, static_cast<size_t>(n));
            } else if (output[end] == 'B') {
                row += static_cast<size_t>(n);
            } else {
                EXPECT_EQ(n, 2);
                screen.resize(std::max(screen.size(), row + 1));
                screen[row].clear();
            }
            // Leaves i on the final letter, so the loop's increment goes on to the next character.
            i = end;
            continue;
        } else {
            screen.resize(std::max(screen.size(), row + 1));
            std::string &text = screen[row];
            // Fills any gap before the cursor with spaces, then overwrites a single character.
            // Without an erase first, writing 9 over 10 would show 90, so leftovers of a poor
            // redraw stay visible.
            text.resize(std::max(text.size(), column + 1), ' ');
            text[column++] = c;
        }
        screen.resize(std::max(screen.size(), row + 1));
    }
    // Each line ends in LF, which leaves the cursor on an empty row below the last item; that row
    // must not count.
    while (!screen.empty() && screen.back().empty()) {
        screen.pop_back();
    }
    return screen;
}

class WatchOnATerminal : public Quenlor {
protected:
    // Runs the client with `arguments` on a pseudo-terminal of `rows` by
    // `columns` until it ends by itself; all that it wrote to the terminal.
    std::string OnATerminal(const std::vector<std::string> &arguments, unsigned short rows,
                            unsigned short columns);
};

std::string WatchOnATerminal::OnATerminal(const std::vector<std::string> &arguments,
                                          unsigned short rows, unsigned short columns)
{
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // The size as a terminal's own window change sets it, too.
    EXPECT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    ChildProcess watch;
    EXPECT_TRUE(Spawn(watch, arguments, slave));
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
    EXPECT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
    return output;
}

size_t Count(const std::string &text, const std::regex &pattern)
{
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

// The digits of a number's text from its first non-zero one on.
size_t SignificantDigits(const std::string &number)
{
    size_t digits = 0;
    bool leading = true;
    for (char c : number) {
        if (c >= '1' && c <= '9') {
            leading = false;
        }
        if (c >= '0' && c <= '9' && !leading) {
            ++digits;
        }
    }
    return digits;
}

TEST_F(WatchOnATerminal, IsATableOfAlignedColumnsRedrawnInPlace)
{
    std::string output = OnATerminal({"watch", "--seconds", "1.5", "--rate", "100", "Demo.Counter",
                                      "Demo.Label", "Demo.Wave", "Demo.Setpoint"},
                                     24, 120);

    std::vector<std::string> screen = Screen(output);
    ASSERT_EQ(screen.size(), 5u) << output;
    const std::string &header = screen[0];
    EXPECT_TRUE(std::regex_match(header, std::regex(R"(^ITEM +VALUE +QUALITY +TIMESTAMP$)")))
        << header;
    size_t value = header.find("VALUE");
    size_t quality = header.find("QUALITY");
    size_t time = header.find("TIMESTAMP");
    // The widest entry of each column and two spaces make its width.
    EXPECT_EQ(value, std::string("Demo.Setpoint").size() + 2);
    EXPECT_EQ(quality - value, std::string("Testing String Data Type!!!").size() + 2);
    EXPECT_EQ(time - quality, std::string("good (0xC0)").size() + 2);
    const char *ids[] = {"Demo.Counter", "Demo.Label", "Demo.Wave", "Demo.Setpoint"};
    for (size_t row = 1; row < screen.size(); ++row) {
        const std::string &line = screen[row];
        ASSERT_GT(line.size(), time) << line;
        EXPECT_EQ(line.substr(0, value),
                  std::string(ids[row - 1]).append(value - std::string(ids[row - 1]).size(), ' '));
        EXPECT_NE(line[value], ' ') << line;
        EXPECT_EQ(line.substr(quality, time - quality), "good (0xC0)  ") << line;
        EXPECT_TRUE(IsIsoUtc(line.substr(time))) << line;
    }
    std::smatch match;
    std::string counter = screen[1].substr(value, quality - value);
    EXPECT_GT(std::stoi(counter), 0) << screen[1]; // the last step, not the first
    // A double shows at most 15 significant digits.
    std::string wave = screen[3].substr(value, quality - value);
    wave.erase(wave.find_last_not_of(' ') + 1);
    EXPECT_TRUE(std::regex_match(wave, std::regex(R"(^-?\d\.\d+$|^-?[01]$)"))) << wave;
    EXPECT_LE(SignificantDigits(wave), 15u) << wave;
    EXPECT_EQ(screen[4].substr(value, quality - value),
              std::string("0").append(quality - value - 1, ' '));

    // Every update moves up to the counter's row (four lines up from below
    // the table) and rewrites it; the setpoint, whose value and timestamp
    // never change, is drawn but never rewritten on its own.
    EXPECT_GE(Count(output, std::regex("\x1b\\[4A\r\x1b\\[2KDemo\\.Counter")), 3u) << output;
    EXPECT_EQ(Count(output, std::regex("\x1b\\[\\d+A\r\x1b\\[2KDemo\\.Setpoint")), 0u) << output;
    EXPECT_GE(Count(output, std::regex("\r\x1b\\[2KDemo\\.Setpoint")), 1u) << output;
}

TEST_F(WatchOnATerminal, SmallerThanItsItemsShowsTheRowsThatFit)
{
    // Six rows: the header, three items and the line of the rest, with the
    // cursor on the last row.
    std::string output =
        OnATerminal({"watch", "--all", "--seconds", "0.6", "--rate", "100"}, 6, 100);
    std::vector<std::string> screen = Screen(output);
    ASSERT_EQ(screen.size(), 5u) << output;
    EXPECT_EQ(screen[0].rfind("ITEM", 0), 0u) << screen[0];
    std::set<std::string> shown;
    for (size_t row = 1; row <= 3; ++row) {
        std::string id = screen[row].substr(0, screen[row].find(' '));
        EXPECT_EQ(kSimulatedLeaves.count(id), 1u) << screen[row];
        EXPECT_NE(screen[row].find("good (0xC0)"), std::string::npos) << screen[row];
        shown.insert(id);
    }
    EXPECT_EQ(shown.size(), 3u);
    // The device's leaves and the eleven items of its diagnostics branch.
    std::string rest = "(";
    rest += std::to_string(kSimulatedLeaves.size() + 11 - 3);
    rest += " more items not shown; --filter PATTERN narrows the list)";
    EXPECT_EQ(screen[4], rest);

    // Narrowed to what fits, every row shows and no line says otherwise.
    output = OnATerminal(
        {"watch", "--all", "--filter", "Demo.*l*", "--seconds", "0.6", "--rate", "100"}, 6, 100);
    screen = Screen(output);
    ASSERT_EQ(screen.size(), 4u) << output;
    EXPECT_EQ(screen[1].rfind("Demo.Blink ", 0), 0u) << screen[1];
    EXPECT_EQ(screen[2].rfind("Demo.Label ", 0), 0u) << screen[2];
    EXPECT_EQ(screen[3].rfind("Demo.Tank.Level ", 0), 0u) << screen[3];

    // A narrow terminal clips the lines so that none wraps.
    output = OnATerminal({"watch", "--seconds", "0.4", "--rate", "100", "Demo.Label"}, 24, 30);
    screen = Screen(output);
    ASSERT_EQ(screen.size(), 2u) << output;
    for (const std::string &line : screen) {
        EXPECT_LE(line.size(), 29u) << line;
    }
}

TEST_F(Quenlor, WatchPrintsChangesOnlyUnlessEveryDeliveryIsAskedFor)
{
    auto records = [&](std::vector<std::string> arguments) {
        ChildProcess watch;
        arguments.insert(arguments.begin(), {"--json", "watch", "--rate", "50", "--seconds", "1"});
        EXPECT_TRUE(Spawn(watch, arguments));
        EXPECT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
        std::map<std::string, std::vector<json>> byItem;
        for (const json &record : JsonLines(watch.Rest())) {
            byItem[record["item"].get<std::string>()].push_back(record);
        }
        return byItem;
    };
    // The setpoint keeps its value and timestamp; the counter moves.
    auto changes = records({"Demo.Setpoint", "Demo.Counter"});
    EXPECT_EQ(changes["Demo.Setpoint"].size(), 1u);
    ASSERT_GE(changes["Demo.Counter"].size(), 3u);
    for (size_t i = 1; i < changes["Demo.Counter"].size(); ++i) {
        EXPECT_NE(changes["Demo.Counter"][i], changes["Demo.Counter"][i - 1]);
    }
    auto every = records({"--every", "Demo.Setpoint", "Demo.Counter"});
    ASSERT_GE(every["Demo.Setpoint"].size(), 3u);
    EXPECT_EQ(every["Demo.Setpoint"].front(), every["Demo.Setpoint"].back());
}

TEST_F(Quenlor, WatchFilterFollowsTheItemsThatMatchItsPattern)
{
    struct Case {
        const char *pattern;
        std::set<std::string> items;
    };
    const Case cases[] = {
        {"Demo.Tank.*", {"Demo.Tank.Level"}},
        {"*.?ounter", {"Demo.Counter"}},
        {"Demo.*e*",
         {"Demo.Wave", "Demo.Counter", "Demo.Noise", "Demo.Label", "Demo.Setpoint",
          "Demo.Tank.Level"}},
        {"Demo.Wave", {"Demo.Wave"}},
    };
    for (const Case &c : cases) {
        ChildProcess watch;
        ASSERT_TRUE(Spawn(watch, {"--json", "watch", "--all", "--filter", c.pattern, "--seconds",
                                  "0.5", "--rate", "50"}));
        ASSERT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
        std::set<std::string> seen;
        for (const json &record : JsonLines(watch.Rest())) {
            seen.insert(record["item"].get<std::string>());
        }
        EXPECT_EQ(seen, c.items) << c.pattern;
    }
    Result none = Run("watch --all --filter 'demo.*' --count 1");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no item matches \"demo.*\""), std::string::npos) << none.err;
}

TEST_F(QuenlorOnAPort, WatchFollowsTheDeviceUntilInterrupted)
{
    ChildProcess watch;
    ASSERT_TRUE(Spawn(watch, {"--json", "watch", "--rate", "50", "Plc.Temperature"}));
    // Reads records until one satisfies `wanted`.
    auto until = [&](auto wanted) {
        // Records that don't match are dropped, and a later call goes on after the last match. The
        // result is false once ReadLine gives no line, with 5 seconds allowed for each one.
        std::string line;
        while (watch.ReadLine(line, 5000)) {
            json record = json::parse(line, nullptr, false);
            if (wanted(record)) {
                return true;
            }
        }
        return false;
    };
    // Waiting for 77 first makes sure the watch is running before the register changes, so that 78
    // has to arrive as an update.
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
    // Without a count or time limit the watch runs until this signal, which must lead to an
    // orderly exit with status 0, even while the device is silent.
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(kEndMs), 0) << watch.Errors();
}

} // namespace
