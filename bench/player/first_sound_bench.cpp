// From Play to the first sound, at 1x and at 2x: the playback engine opens a ten-minute WAV of the
// bundled speech and plays it from the start; the figure ends when the sound server reports the first
// samples played (the position moves). The time stretch must not make a faster play start later.
// And from Pause to silence: what the default sink plays is recorded from its monitor, and the figure
// ends when the last sound before the pause comes out of it (an upper bound: it includes the
// monitor's own 5 ms blocks). Run under scripts/with-desktop.sh, whose null sink a low-latency stream
// keeps at a sound card's lead.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pulse/simple.h>

#include "decode/wav.h"
#include "player/playback_engine.h"

namespace {

constexpr qint64 kSeconds = 600;

struct Fixture {
    QTemporaryDir folder;
    QString path;

    Fixture() {
        QFile sample(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT.pcm"));
        if (!sample.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray speech = sample.readAll();
        const qint64 bytes = kSeconds * recplay::kSampleRate * recplay::kWavBytesPerSample;
        QByteArray pcm;
        pcm.reserve(bytes);
        while (pcm.size() < bytes)
            pcm += speech.left(bytes - pcm.size());
        const auto header = recplay::MakeWavHeader(static_cast<std::uint32_t>(pcm.size()));
        path = folder.filePath(QStringLiteral("speech.wav"));
        QFile out(path);
        if (speech.isEmpty() || !out.open(QIODevice::WriteOnly))
            std::abort();
        out.write(reinterpret_cast<const char*>(header.data()), std::ssize(header));
        out.write(pcm);
    }
};

// Waits, answering events, until the server has played the first millisecond: the position, in the
// recording's time, has moved by the speed's worth of milliseconds. False after ten seconds.
bool WaitForFirstSound(const recplay::PlaybackEngine& engine, qint64 positionMs) {
    QElapsedTimer waited;
    waited.start();
    while (engine.Position() < positionMs) {
        if (waited.elapsed() > 10'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

void BM_PlayToFirstSound(benchmark::State& state) {
    static const Fixture fixture;
    recplay::PlaybackEngine engine;
    QString reason;
    if (!engine.Open(fixture.path, &reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    engine.SetRate(static_cast<double>(state.range(0)) / 100);
    const auto firstMs = static_cast<qint64>(std::ceil(engine.Rate()));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine.Play();
        if (engine.state() != recplay::PlaybackEngine::State::Playing || !WaitForFirstSound(engine, firstMs)) {
            state.SkipWithError("no sound (is a sound server running?)");
            break;
        }
        const auto heard = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(heard - start).count());
        engine.Stop();
        engine.Seek(0);
        // The stopped stream drains away before the next one starts.
        QThread::msleep(100);
    }
}
BENCHMARK(BM_PlayToFirstSound)
    ->ArgName("speed_percent")
    ->Arg(100)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A WAV of one steady, never-zero level: any sample that comes out of the sink is sound.
struct LevelFixture {
    QTemporaryDir folder;
    QString path;

    LevelFixture() {
        constexpr qint64 kSamples = 60 * recplay::kSampleRate;
        QByteArray pcm;
        for (qint64 i = 0; i < kSamples; ++i)
            pcm.append("\xa0\x0f", 2);  // 4000
        const auto header = recplay::MakeWavHeader(static_cast<std::uint32_t>(pcm.size()));
        path = folder.filePath(QStringLiteral("level.wav"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        out.write(reinterpret_cast<const char*>(header.data()), std::ssize(header));
        out.write(pcm);
    }
};

// Records the default sink's monitor on a thread of its own in 5 ms blocks, noting when the last
// block with sound arrived.
class SinkMonitor {
public:
    SinkMonitor() {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(recplay::kSampleRate), 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = kBlockSamples * 2;
        stream_ = pa_simple_new(nullptr, "bench_first_sound", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor", &spec,
                                nullptr, &attributes, nullptr);
        if (stream_)
            thread_ = std::thread([this] { Run(); });
    }
    ~SinkMonitor() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        if (stream_)
            pa_simple_free(stream_);
    }
    bool Ok() const { return stream_ != nullptr; }

    using Clock = std::chrono::steady_clock;
    // The arrival of the last block with sound, and of the last block at all.
    std::pair<Clock::time_point, Clock::time_point> Last() {
        std::lock_guard lock(mutex_);
        return {lastSound_, lastBlock_};
    }

private:
    static constexpr std::uint32_t kBlockSamples = 40;

    void Run() {
        std::int16_t block[kBlockSamples];
        while (!done_) {
            if (pa_simple_read(stream_, block, sizeof block, nullptr) < 0)
                return;
            const auto now = Clock::now();
            const bool sound = std::any_of(std::begin(block), std::end(block), [](std::int16_t v) { return v != 0; });
            std::lock_guard lock(mutex_);
            lastBlock_ = now;
            if (sound)
                lastSound_ = now;
        }
    }

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    Clock::time_point lastSound_{};
    Clock::time_point lastBlock_{};
};

// Waits, answering events, until `done` holds; false after ten seconds.
template <class Done>
bool WaitUntil(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 10'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    return true;
}

void BM_PauseToSilence(benchmark::State& state) {
    static const LevelFixture fixture;
    SinkMonitor monitor;
    recplay::PlaybackEngine engine;
    QString reason;
    if (!monitor.Ok() || !engine.Open(fixture.path, &reason)) {
        state.SkipWithError("no sound server, or the file does not open");
        return;
    }
    using Clock = SinkMonitor::Clock;
    for (auto _ : state) {
        engine.Seek(0);
        engine.Play();
        // Sound has come out of the sink for a while.
        const auto started = Clock::now();
        if (!WaitUntil([&] { return monitor.Last().first > started + std::chrono::milliseconds(300); })) {
            state.SkipWithError("no sound from the sink's monitor");
            break;
        }
        const auto paused = Clock::now();
        engine.Pause();
        // The monitor has delivered 200 ms of silence since.
        WaitUntil([&] {
            const auto [sound, block] = monitor.Last();
            return block > std::max(sound, paused) + std::chrono::milliseconds(200);
        });
        const auto lastSound = monitor.Last().first;
        state.SetIterationTime(std::chrono::duration<double>(std::max(lastSound - paused, Clock::duration{})).count());
        engine.Stop();
    }
}
BENCHMARK(BM_PauseToSilence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
