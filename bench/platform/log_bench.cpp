// What a log line costs the thread that logs it (a poll, say): stamping and
// queueing, with the writer thread appending to a file meanwhile, and the
// cost of a line dropped because the queue is full.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "platform/log.h"

namespace {

using quenlor::platform::Log;
using quenlor::platform::LogLevel;

class LogFile {
public:
    LogFile()
    {
        char pattern[] = "/tmp/quenlor-log-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            folder_ = pattern;
            path_ = folder_ + "/quenlor.log";
            quenlor::platform::SetLogFile(quenlor::ToUtf16(path_));
        }
    }
    ~LogFile()
    {
        quenlor::platform::StopLog();
        quenlor::platform::SetLogFile(u"");
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }

private:
    std::string folder_;
    std::string path_;
};

void BM_LogLineToAFile(benchmark::State &state)
{
    LogFile file;
    const std::string line = "device Boiler on COM3: no answer within the timeout";
    for (auto _ : state) {
        Log(LogLevel::Warning, line);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dropped"] =
        benchmark::Counter(static_cast<double>(quenlor::platform::LogDroppedLines()));
}
BENCHMARK(BM_LogLineToAFile);

void BM_LogLineDroppedWhenTheQueueIsFull(benchmark::State &state)
{
    LogFile file;
    quenlor::platform::HoldLogWriterForTesting(true);
    for (size_t i = 0; i < quenlor::platform::kLogQueueCapacity; ++i) {
        Log(LogLevel::Info, "filler");
    }
    const std::string line = "device Boiler on COM3: no answer within the timeout";
    for (auto _ : state) {
        Log(LogLevel::Warning, line);
    }
    quenlor::platform::HoldLogWriterForTesting(false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineDroppedWhenTheQueueIsFull);

} // namespace

BENCHMARK_MAIN();
