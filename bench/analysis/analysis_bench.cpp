// Analysis speed on a minute of a real call (three samples and pauses, repeated): speech segments
// alone, and the whole analysis with loudness and true peak. The goal is 1,000 times real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/pipeline.h"
#include "decode/recording_analysis.h"
#include "decode/speech_activity.h"

namespace {

std::vector<std::int16_t> Call() {
    std::vector<std::int16_t> call;
    for (const char* name : {"0001.DAT.pcm", "P-0003.DAT.pcm", "V-0002.DAT.pcm"}) {
        std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/" + name, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            call.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                     (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
        call.insert(call.end(), 8000 * 3, 0);
    }
    std::vector<std::int16_t> minute;
    while (minute.size() < 8000 * 60)
        minute.insert(minute.end(), call.begin(), call.end());
    minute.resize(8000 * 60);
    return minute;
}

void SetRates(benchmark::State& state, std::size_t samples) {
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(samples) / 8000.0, benchmark::Counter::kIsRate);
}

// In the converter's pieces: 8,080 samples (16 V- blocks) at a time.
constexpr std::size_t kPiece = 8080;

void BM_SpeechActivity(benchmark::State& state) {
    const std::vector<std::int16_t> call = Call();
    for (auto _ : state) {
        std::size_t segments = 0;
        recplay::SpeechActivity activity([&](const recplay::SpeechSegment&) { ++segments; });
        for (std::size_t at = 0; at < call.size(); at += kPiece)
            activity.Feed(std::span(call).subspan(at, std::min(kPiece, call.size() - at)));
        activity.Finish();
        benchmark::DoNotOptimize(segments);
    }
    SetRates(state, call.size());
}
BENCHMARK(BM_SpeechActivity)->Unit(benchmark::kMillisecond);

void BM_RecordingAnalysis(benchmark::State& state) {
    const std::vector<std::int16_t> call = Call();
    for (auto _ : state) {
        recplay::RecordingAnalysis analysis;
        for (std::size_t at = 0; at < call.size(); at += kPiece)
            analysis.Feed(std::span(call).subspan(at, std::min(kPiece, call.size() - at)));
        analysis.Finish();
        benchmark::DoNotOptimize(analysis.Summary());
    }
    SetRates(state, call.size());
}
BENCHMARK(BM_RecordingAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace

// The player's one pass into tmp.wav over ten hours of GSM speech (the bundled call's records over
// and over), without the analysis (arg 0) and with it (arg 1), as the player runs it now.
void BM_PlayerConversionTenHours(benchmark::State& state) {
    static const std::string folder = [] {
        char name[] = "/tmp/bench-analysis-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        return std::string(name) + "/";
    }();
    const std::string recording = folder + "10h.DAT";
    if (!std::ifstream(recording).good()) {
        std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/0001.DAT", std::ios::binary);
        const std::vector<char> records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t whole = records.size() / 34 * 34;
        std::ofstream out(recording, std::ios::binary);
        for (std::size_t written = 0; written < 36'000u * 50 * 34; written += whole)
            out.write(records.data(), static_cast<std::streamsize>(std::min(whole, 36'000u * 50 * 34 - written)));
    }
    for (auto _ : state) {
        recplay::ConversionProgress progress;
        recplay::RecordingAnalysis analysis;
        const recplay::ConversionResult result = recplay::ConvertRecording(
            recording, folder, &progress, state.range(0) != 0 ? &analysis : nullptr);
        if (!result.ok) {
            state.SkipWithError(result.error.reason.c_str());
            break;
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 36'000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerConversionTenHours)->ArgName("analysis")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3);
