// Building a poll list from tags in random address order: one insertion
// after another against one batch, per tag.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "modbus/poll.h"

namespace quenlor {
namespace {

std::vector<std::unique_ptr<OModbusTag>> RandomTags(size_t count)
{
    std::vector<std::unique_ptr<OModbusTag>> tags;
    uint32_t seed = 7;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        auto tag = std::make_unique<OModbusTag>();
        tag->registerType = kRegOutput;
        tag->address = static_cast<uint16_t>(seed >> 16);
        tags.push_back(std::move(tag));
    }
    return tags;
}

void SetPerTag(benchmark::State &state, size_t count)
{
    state.counters["per_tag"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InsertOneByOne(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    auto tags = RandomTags(count);
    for (auto _ : state) {
        PollList list;
        for (auto &tag : tags) {
            InsertSorted(tag.get(), list);
        }
        benchmark::DoNotOptimize(list.data());
    }
    SetPerTag(state, count);
}
BENCHMARK(BM_InsertOneByOne)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InsertBatch(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    auto tags = RandomTags(count);
    std::vector<OModbusTag *> batch;
    for (auto &tag : tags) {
        batch.push_back(tag.get());
    }
    for (auto _ : state) {
        PollList list;
        InsertSorted(batch, list);
        benchmark::DoNotOptimize(list.data());
    }
    SetPerTag(state, count);
}
BENCHMARK(BM_InsertBatch)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenlor
