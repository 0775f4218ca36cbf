// Analysis speed on a minute of a real call (three samples and pauses, repeated): each part alone
// (speech segments, true peak, loudness; libebur128's modes beside them for comparison) and the
// whole analysis. The goal is 1,000 times real time on one core, and a conversion with the
// analysis at most 1.2 times the time without (BM_PlayerConversionTenHours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ebur128.h>

#include "analysis/content_check.h"
#include "analysis/loudness_meter.h"
#include "conversion/pipeline.h"
#include "decode/recording.h"
#include "analysis/recording_analysis.h"
#include "analysis/speech_activity.h"
#include "analysis/true_peak.h"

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

// The content check of the 256 KiB it reads from a recording's start, under each encoding's name
// (the bytes: the sample call of that encoding, repeated). What it costs is what every open and every
// conversion of a recording pays before the first sample.
void BM_ContentCheck(benchmark::State& state) {
    const auto named = static_cast<recplay::RecordingFormat>(state.range(0));
    const char* file = named == recplay::RecordingFormat::Oki   ? "P-0003.DAT"
                       : named == recplay::RecordingFormat::Ima ? "V-0002.DAT"
                                                                : "0001.DAT";
    std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/" + file, std::ios::binary);
    const std::vector<std::uint8_t> sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < recplay::kContentCheckBytes)
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    bytes.resize(recplay::kContentCheckBytes);
    for (auto _ : state) {
        const recplay::ContentCheck check = recplay::CheckContent(named, bytes);
        if (!check.plausible)
            state.SkipWithError("a sample call is not plausible");
        benchmark::DoNotOptimize(check);
    }
    state.SetLabel(file);
}
BENCHMARK(BM_ContentCheck)
    ->Arg(static_cast<int>(recplay::RecordingFormat::Oki))
    ->Arg(static_cast<int>(recplay::RecordingFormat::Ima))
    ->Arg(static_cast<int>(recplay::RecordingFormat::Gsm))
    ->Unit(benchmark::kMillisecond);

template <typename Part>
void BM_Part(benchmark::State& state) {
    const std::vector<std::int16_t> call = Call();
    for (auto _ : state) {
        Part part;
        for (std::size_t at = 0; at < call.size(); at += kPiece)
            part.Feed(std::span(call).subspan(at, std::min(kPiece, call.size() - at)));
        benchmark::DoNotOptimize(part);
    }
    SetRates(state, call.size());
}
BENCHMARK(BM_Part<recplay::TruePeak>)->Name("BM_TruePeak")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Part<recplay::LoudnessMeter>)->Name("BM_LoudnessMeter")->Unit(benchmark::kMillisecond);

// libebur128 alone in each of the modes the analysis asks of it, to see which part costs what.
void BM_Ebur128(benchmark::State& state) {
    const std::vector<std::int16_t> call = Call();
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ebur128_state* meter = ebur128_init(1, 8000, mode);
        for (std::size_t at = 0; at < call.size(); at += kPiece)
            ebur128_add_frames_short(meter, call.data() + at, std::min(kPiece, call.size() - at));
        double value = 0;
        ebur128_loudness_global(meter, &value);
        benchmark::DoNotOptimize(value);
        ebur128_destroy(&meter);
    }
    SetRates(state, call.size());
}
BENCHMARK(BM_Ebur128)
    ->ArgName("mode")
    ->Arg(EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM)
    ->Arg(EBUR128_MODE_SAMPLE_PEAK)
    ->Arg(EBUR128_MODE_TRUE_PEAK)
    ->Unit(benchmark::kMillisecond);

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

// The player's one pass into tmp.wav over ten hours of speech in each format (a bundled call's
// pieces over and over), without the analysis (analysis:0) and with it (analysis:1). The goal is
// at most 1.2 times the time without.
void BM_PlayerConversionTenHours(benchmark::State& state) {
    // Made once per run and removed when the program ends: the recordings and tmp.wav take 900 MB.
    static const struct Folder {
        std::string path;
        Folder() {
            char name[] = "/tmp/bench-analysis-XXXXXX";
            if (::mkdtemp(name) == nullptr)
                std::abort();
            path = std::string(name) + "/";
        }
        ~Folder() { std::filesystem::remove_all(path); }
    } made;
    const std::string& folder = made.path;
    static const char* const kSamples[] = {"0001.DAT", "P-0003.DAT", "V-0002.DAT"};
    const std::string sample = kSamples[state.range(0)];
    const std::string recording = folder + sample.substr(0, sample.find('0')) + "10h.DAT";
    const recplay::FormatLayout layout = recplay::LayoutOf(recplay::FormatForPath(recording));
    constexpr std::uint64_t kTenHoursSamples = 36'000u * 8000;
    const std::uint64_t bytes = kTenHoursSamples / layout.samplesPerPiece * layout.pieceBytes;
    if (!std::ifstream(recording).good()) {
        std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/" + sample, std::ios::binary);
        const std::vector<char> pieces((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t whole = pieces.size() / layout.pieceBytes * layout.pieceBytes;
        std::ofstream out(recording, std::ios::binary);
        for (std::uint64_t written = 0; written < bytes; written += whole)
            out.write(pieces.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(whole, bytes - written)));
    }
    for (auto _ : state) {
        recplay::ConversionProgress progress;
        recplay::RecordingAnalysis analysis;
        const recplay::ConversionResult result =
            recplay::ConvertRecording(recording, folder, &progress, state.range(1) != 0 ? &analysis : nullptr);
        if (!result.ok) {
            state.SkipWithError(result.error.reason.c_str());
            break;
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 36'000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerConversionTenHours)
    ->ArgNames({"format", "analysis"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
