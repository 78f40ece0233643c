#include "platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "tests/fixtures/fake_clock.h"

namespace quenlor::platform {
namespace {

constexpr uint64_t kDay = 864000000000ULL; // 100 ns units
constexpr uint64_t kMs = 10000ULL;

FILETIME ToFileTime(uint64_t value)
{
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// A log file in a folder of its own, sent back to the system's log after.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quenlor-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/quenlor.log";
        SetLogFile(ToUtf16(path_));
    }
    void TearDown() override
    {
        FlushLog();
        SetLogFile(u"");
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }

    std::vector<std::string> Lines() const
    {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string folder_;
    std::string path_;
};

TEST(LogTime, FormatsUtcDatesAcrossYearsAndLeapDays)
{
    const uint64_t y2024 = testing::FakeClock::kDefaultSystemTime;
    const struct {
        uint64_t time;
        const char *text;
    } cases[] = {
        {0, "1601-01-01T00:00:00.000Z"},
        {y2024, "2024-01-01T00:00:00.000Z"},
        {y2024 - 1 * kMs, "2023-12-31T23:59:59.999Z"},
        {y2024 + 59 * kDay + 86399999 * kMs, "2024-02-29T23:59:59.999Z"},
        {y2024 + 60 * kDay, "2024-03-01T00:00:00.000Z"},
        {y2024 + 366 * kDay + 3723456 * kMs + 9999, "2025-01-01T01:02:03.456Z"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FormatLogTime(ToFileTime(c.time)), c.text) << c.time;
    }
}

TEST_F(LogFileTest, LinesReachTheFileInOrderWithTheirUtcTimeAndLevel)
{
    testing::FakeClock clock(1000, testing::FakeClock::kDefaultSystemTime + 1234 * kMs);
    Log(LogLevel::Info, "configuration loaded");
    clock.Advance(1000);
    Log(LogLevel::Warning, "device Mb: no answer within the timeout");
    Log(LogLevel::Error, "port COM7: cannot open /dev/none");
    FlushLog();
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "2024-01-01T00:00:01.234Z info configuration loaded",
                  "2024-01-01T00:00:02.234Z warning device Mb: no answer within the timeout",
                  "2024-01-01T00:00:02.234Z error port COM7: cannot open /dev/none",
              }));
}

TEST_F(LogFileTest, AFileIsAppendedToAndCreatedWithTheModeOfANewFile)
{
    {
        std::ofstream out(path_);
        out << "earlier line\n";
    }
    Log(LogLevel::Info, "later line");
    FlushLog();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find(" info later line"), std::string::npos) << lines[1];

    std::remove(path_.c_str());
    const mode_t mask = umask(027);
    Log(LogLevel::Info, "new file");
    FlushLog();
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogFileTest, LinesFromManyThreadsAreWrittenWholeAndNoneLost)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200; // within the queue's capacity
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Log(LogLevel::Info, "thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    FlushLog();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string &line : lines) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + 25, "info thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << "each thread's lines keep their order";
    }
}

TEST_F(LogFileTest, AFullQueueDropsAndCountsLinesWithoutBlockingAndSaysSoAfter)
{
    const uint64_t droppedBefore = LogDroppedLines();
    HoldLogWriterForTesting(true);
    for (size_t i = 0; i < kLogQueueCapacity + 7; ++i) {
        Log(LogLevel::Info, "line " + std::to_string(i));
    }
    EXPECT_EQ(LogDroppedLines() - droppedBefore, 7u);
    HoldLogWriterForTesting(false);
    FlushLog();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), kLogQueueCapacity + 1);
    EXPECT_NE(lines.front().find(" info line 0"), std::string::npos) << lines.front();
    EXPECT_NE(
        lines[kLogQueueCapacity - 1].find(" info line " + std::to_string(kLogQueueCapacity - 1)),
        std::string::npos);
    EXPECT_NE(lines.back().find(" warning 7 log lines dropped"), std::string::npos) << lines.back();
}

TEST_F(LogFileTest, WhileAHookIsSetLinesGoToItAndNotToTheFile)
{
    std::vector<std::string> captured;
    LogHook previous = SetLogHookForTesting(
        [&captured](LogLevel, std::string_view line) { captured.emplace_back(line); });
    Log(LogLevel::Error, "to the hook");
    SetLogHookForTesting(std::move(previous));
    Log(LogLevel::Info, "to the file");
    FlushLog();
    EXPECT_EQ(captured, std::vector<std::string>{"to the hook"});
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("to the file"), std::string::npos);
}

TEST_F(LogFileTest, AFileThatCannotBeWrittenNeitherFailsNorBlocksLaterLines)
{
    SetLogFile(ToUtf16(folder_ + "/missing/folder/quenlor.log"));
    Log(LogLevel::Error, "goes to the system's log");
    FlushLog();
    SetLogFile(ToUtf16(path_));
    Log(LogLevel::Info, "back in the file");
    StopLog();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("back in the file"), std::string::npos);
}

} // namespace
} // namespace quenlor::platform
