// Decoding speed of the two ADPCM block decoders on random codes (every code is valid, and random
// ones keep the step index moving as real speech does).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
    std::mt19937 generator(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

void SetRates(benchmark::State& state, std::size_t bytesPerIteration, std::size_t samplesPerIteration) {
    const auto iterations = static_cast<std::int64_t>(state.iterations());
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(bytesPerIteration));
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(iterations) * samplesPerIteration, benchmark::Counter::kIsRate);
    // One hour of telephone audio is 28.8 million samples.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(iterations) * samplesPerIteration / 8000.0, benchmark::Counter::kIsRate);
}

// The converter's own piece (80 bytes) and a run of many pieces as the converter frame hands over.
void BM_OkiDecodeBlock(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> in = RandomBytes(bytes);
    std::vector<std::int16_t> out(2 * bytes);
    recplay::TOkiAdpcmState oki{};
    recplay::OkiInitState(oki);
    for (auto _ : state) {
        recplay::OkiDecodeBlock(in, out, oki);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, bytes, 2 * bytes);
}
BENCHMARK(BM_OkiDecodeBlock)->Arg(80)->Arg(80 * 64);

// One block's 252 code bytes, its header already read.
void BM_ImaDecodeBlock(benchmark::State& state) {
    const std::vector<std::uint8_t> codes = RandomBytes(recplay::kImaCodeBytes);
    std::vector<std::int16_t> out(2 * recplay::kImaCodeBytes);
    for (auto _ : state) {
        recplay::TImaAdpcmState ima{};
        ima.StepIndex = 40;
        ima.Predictor = 0;
        recplay::ImaDecodeBlock(codes, out, ima);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, recplay::kImaCodeBytes, 2 * recplay::kImaCodeBytes);
}
BENCHMARK(BM_ImaDecodeBlock);

// Whole 256-byte blocks, header included, as the converter frame decodes them.
void BM_ImaDecodeWholeBlock(benchmark::State& state) {
    const std::vector<std::uint8_t> blocks = RandomBytes(64 * recplay::kImaBlockBytes);
    std::vector<std::int16_t> out(recplay::kImaSamplesPerBlock);
    for (auto _ : state) {
        for (std::size_t b = 0; b < 64; ++b) {
            recplay::ImaDecodeWholeBlock(
                std::span<const std::uint8_t, recplay::kImaBlockBytes>(blocks.data() + b * recplay::kImaBlockBytes,
                                                                       recplay::kImaBlockBytes),
                std::span<std::int16_t, recplay::kImaSamplesPerBlock>(out.data(), recplay::kImaSamplesPerBlock));
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    SetRates(state, 64 * recplay::kImaBlockBytes, 64 * recplay::kImaSamplesPerBlock);
}
BENCHMARK(BM_ImaDecodeWholeBlock);

}  // namespace
