// Building and decoding frames, in both framings.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "modbus/ascii_frame.h"
#include "modbus/rtu_frame.h"
#include "tests/fixtures/modbus_checksum.h"

namespace quenlor {
namespace {

// Builds a read request in either framing, and decodes a prepared answer as it would arrive from
// the line. The templates take the frame class as a parameter, so RTU and ASCII go through the
// same steps and their times can be compared. The request asks slave 1 for 0x64 = 100 holding
// registers from address 0, and Finish must come after the last byte.
template <typename Frame> void BuildReadRequest(Frame &frame)
{
    for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x64}) {
        frame.AppendByte(b);
    }
    frame.Finish();
}

void BM_BuildRtuRequest(benchmark::State &state)
{
    for (auto _ : state) {
        ModbusRtuFrame frame;
        BuildReadRequest(frame);
        benchmark::DoNotOptimize(frame.buffer);
    }
}
BENCHMARK(BM_BuildRtuRequest);

void BM_BuildAsciiRequest(benchmark::State &state)
{
    for (auto _ : state) {
        ModbusAsciiFrame frame;
        BuildReadRequest(frame);
        benchmark::DoNotOptimize(frame.buffer);
    }
}
BENCHMARK(BM_BuildAsciiRequest);

std::vector<uint8_t> RtuAnswer(int registers)
{
    // Register i holds i, high byte first. The byte count has to fit in one byte: 123 registers
    // give 246.
    std::vector<uint8_t> bytes{0x01, 0x03, static_cast<uint8_t>(2 * registers)};
    for (int i = 0; i < registers; ++i) {
        bytes.push_back(static_cast<uint8_t>(i >> 8));
        bytes.push_back(static_cast<uint8_t>(i));
    }
    return testing::WithCrc(bytes);
}

std::vector<uint8_t> AsciiAnswer(int registers)
{
    std::vector<uint8_t> bytes = RtuAnswer(registers);
    // Drops the two CRC bytes, as ASCII framing carries its own checksum, added by Finish.
    bytes.resize(bytes.size() - 2);
    ModbusAsciiFrame frame;
    for (uint8_t b : bytes) {
        frame.AppendByte(b);
    }
    frame.Finish();
    return std::vector<uint8_t>(frame.buffer, frame.buffer + frame.length);
}

// Receives the answer in the chunks a transaction asks for, validates it and
// reads every register.
template <typename Frame> void Decode(benchmark::State &state, const std::vector<uint8_t> &wire)
{
    const int registers = static_cast<int>(state.range(0));
    Frame frame;
    for (auto _ : state) {
        frame.Reset();
        while (!frame.IsComplete()) {
            // The frame says how much it wants next from what it has so far, so length must
            // advance after each copy. The wire must hold a complete answer, or the copy would run
            // past its end.
            size_t want = frame.BytesWanted();
            std::memcpy(frame.buffer + frame.length, wire.data() + frame.length, want);
            frame.length = static_cast<uint16_t>(frame.length + want);
        }
        // Set by hand, as no transaction runs here to receive the answer.
        frame.received = true;
        if (!frame.IsValidResponse()) {
            state.SkipWithError("invalid");
            break;
        }
        // Summing the registers and keeping the sum stops the compiler from dropping the reads.
        unsigned sum = 0;
        for (int i = 0; i < registers; ++i) {
            sum += frame.GetRegister(static_cast<size_t>(i));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_DecodeRtuResponse(benchmark::State &state)
{
    Decode<ModbusRtuFrame>(state, RtuAnswer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DecodeRtuResponse)->Arg(1)->Arg(100)->Arg(123);

void BM_DecodeAsciiResponse(benchmark::State &state)
{
    Decode<ModbusAsciiFrame>(state, AsciiAnswer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DecodeAsciiResponse)->Arg(1)->Arg(100)->Arg(122);

} // namespace
} // namespace quenlor
