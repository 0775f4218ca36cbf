// What the playback engine's own work costs while a call plays, with Reduce hiss off and on side by
// side, at 1x and 2x: a sink with no device asks the engine for 100 ms at a time until a 10-minute
// call has been played, and the CPU time is set against the audio played. `cpu_percent` is the
// share of one core that playing in real time takes (the goal for the hiss reduction: under 1 %).
// The whole player process, sound server included, is measured by scripts/bench-playback-cpu.sh.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode/wav.h"
#include "player/playback_engine.h"
#include "player/sound_sink.h"

namespace {

// Takes whatever the engine gives, as fast as it gives it.
class PullSink final : public recplay::SoundSink {
public:
    void Lock() override {}
    void Unlock() override {}
    std::optional<recplay::SinkProblem> Start(Format, Client* client) override {
        client_ = client;
        return std::nullopt;
    }
    void Stop() override { client_ = nullptr; }
    void SetCorked(bool) override {}
    void Flush() override {}
    std::optional<std::int64_t> HeardSamples() override { return heard_; }
    std::int64_t ClockMicros() const override { return 0; }

    // Pulls until the play ends; returns the samples played.
    std::int64_t PlayOut() {
        std::vector<std::int16_t> buffer(800);
        for (heard_ = 0; client_;) {
            const Client::Pulled pulled = client_->Fill(buffer);
            heard_ += static_cast<std::int64_t>(pulled.count);
            if (pulled.ended) {
                client_->Drained();
                break;
            }
        }
        return heard_;
    }

private:
    Client* client_ = nullptr;
    std::int64_t heard_ = 0;
};

// Ten minutes of the sample calls in white hiss, as a WAV file.
std::string HissyCall(const QTemporaryDir& dir) {
    std::vector<std::int16_t> call;
    for (const char* name : {"0001.DAT.pcm", "P-0003.DAT.pcm", "V-0002.DAT.pcm"}) {
        std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/" + name, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            call.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                     (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
        call.insert(call.end(), 16000, 0);
    }
    std::vector<std::int16_t> samples;
    while (samples.size() < 8000 * 600)
        samples.insert(samples.end(), call.begin(), call.end());
    samples.resize(8000 * 600);
    std::mt19937 random(3);
    std::normal_distribution<double> hiss(0, 300);
    for (std::int16_t& v : samples)
        v = static_cast<std::int16_t>(std::clamp<long>(std::lround(v + hiss(random)), -32768, 32767));
    const std::string path = dir.filePath(QStringLiteral("call.wav")).toStdString();
    std::ofstream out(path, std::ios::binary);
    const auto header = recplay::MakeWavHeader(static_cast<std::uint32_t>(samples.size() * 2));
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return path;
}

void BM_Playing(benchmark::State& state) {
    const bool denoise = state.range(0) != 0;
    const double rate = static_cast<double>(state.range(1)) / 100;
    QTemporaryDir dir;
    const std::string path = HissyCall(dir);
    auto owned = std::make_unique<PullSink>();
    PullSink* sink = owned.get();
    recplay::PlaybackEngine engine(std::move(owned));
    QString reason;
    if (!engine.Open(QString::fromStdString(path), &reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    engine.SetDenoise(denoise);
    engine.SetRate(rate);
    double audioSeconds = 0;
    const std::clock_t started = std::clock();
    for (auto _ : state) {
        engine.Seek(0);
        engine.Play();
        audioSeconds += static_cast<double>(sink->PlayOut()) / 8000;
        engine.Stop();
    }
    const double cpuSeconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    state.counters["cpu_percent"] = 100 * cpuSeconds / audioSeconds;
    state.SetLabel(denoise ? "reduce hiss on" : "reduce hiss off");
}
BENCHMARK(BM_Playing)
    ->ArgsProduct({{0, 1}, {100, 200}})
    ->ArgNames({"denoise", "rate_percent"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
