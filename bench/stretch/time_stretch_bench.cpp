// One hour of speech through the time stretch, fed and drained 20 ms at a time as the playback engine
// does. "cpu_s/100s_played" is CPU seconds per 100 s of output played, i.e. the percentage of one core
// the stretch takes while playing (Google Benchmark prints this inverted rate with an "s").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "player/time_stretch.h"
#include "sound_measures.h"

namespace {

constexpr std::int64_t kHourOfSamples = 3600LL * recplay::TimeStretch::kSampleRate;
constexpr std::size_t kChunk = 160;

std::vector<std::int16_t> BundledSpeech() {
    std::vector<std::int16_t> all;
    for (const char* name : {"0001.DAT.pcm", "V-0002.DAT.pcm", "P-0003.DAT.pcm"}) {
        const auto part = recplay::sound_measures::ReadPcm(std::string(RECPLAY_SAMPLES_DIR) + "/" + name);
        all.insert(all.end(), part.begin(), part.end());
    }
    // Whole chunks only, so the hour repeats the calls without a partial chunk at each seam.
    all.resize(all.size() / kChunk * kChunk);
    return all;
}

// state.range(0) is the speed in percent.
void BM_StretchHourOfSpeech(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0)) / 100.0;
    const std::vector<std::int16_t> speech = BundledSpeech();
    std::vector<std::int16_t> out(4096);
    std::int64_t produced = 0;
    for (auto _ : state) {
        recplay::TimeStretch stretch;
        stretch.SetRate(rate);
        std::size_t at = 0;
        for (std::int64_t fed = 0; fed < kHourOfSamples; fed += kChunk) {
            stretch.Write(std::span(speech).subspan(at, kChunk));
            at = (at + kChunk) % speech.size();
            while (const std::size_t n = stretch.Read(out)) {
                produced += static_cast<std::int64_t>(n);
            }
        }
        stretch.Flush();
        while (const std::size_t n = stretch.Read(out)) {
            produced += static_cast<std::int64_t>(n);
        }
        benchmark::DoNotOptimize(produced);
    }
    // Playing the hour at this speed takes 3600 / rate seconds; CPU seconds per playing second, in percent.
    const double playingSeconds = 3600.0 / rate;
    state.counters["cpu_s/100s_played"] = benchmark::Counter(
        playingSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["out_s/iter"] =
        static_cast<double>(produced) / static_cast<double>(state.iterations()) / recplay::TimeStretch::kSampleRate;
}
BENCHMARK(BM_StretchHourOfSpeech)->Arg(100)->Arg(150)->Arg(200)->Arg(300)->Unit(benchmark::kSecond);

}  // namespace
