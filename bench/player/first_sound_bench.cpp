// From Play to the first sound, at 1x and at 2x: the playback engine opens a ten-minute WAV of the
// bundled speech and plays it from the start; the figure ends when the sound server reports the first
// samples played (the position moves). The time stretch must not make a faster play start later.
// Run under scripts/with-desktop.sh (or with a sound server).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
