// From a double-click on a 10-minute GSM recording to its first sound: the handler converts the
// recording, opens the WAV file and starts playing it; the figure ends when the sound server
// reports the first samples played. Run under scripts/with-desktop.sh (or with a sound server).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>

#include "decode/pipeline.h"
#include "ui/application.h"
#include "ui/av_main.h"

namespace {

constexpr int kRecordBytes = 34;
constexpr int kRecords = 30'000;  // 160 samples each at 8 kHz: 600 seconds

struct Fixture {
    QTemporaryDir folder;
    std::unique_ptr<recplay::TForm1> form;
    std::string recording;

    Fixture() {
        // Ten minutes of speech: the sample's records over and over.
        QFile sample(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"));
        if (!sample.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray records = sample.readAll();
        const int available = static_cast<int>(records.size() / kRecordBytes);
        QFile out(folder.path() + QStringLiteral("/0100.DAT"));
        if (available == 0 || !out.open(QIODevice::WriteOnly))
            std::abort();
        for (int i = 0; i < kRecords; ++i)
            out.write(records.constData() + (i % available) * kRecordBytes, kRecordBytes);
        out.close();
        recording = QFile::encodeName(out.fileName()).toStdString();

        form = std::make_unique<recplay::TForm1>(QFile::encodeName(folder.path()).toStdString());
        form->show();
        if (!form->ShellListView1->SelectByName(QStringLiteral("0100.DAT")))
            std::abort();
    }
};

// Made on first use, gone before the application object is: its window must not outlive it.
std::unique_ptr<Fixture> shared;

Fixture& Shared() {
    if (!shared)
        shared = std::make_unique<Fixture>();
    return *shared;
}

// Waits, answering events, until the player's position moves: the sound server has played the
// first samples. False after ten seconds.
bool WaitForFirstSound(recplay::TMediaPlayer& player) {
    QElapsedTimer waited;
    waited.start();
    while (player.Position() <= 0) {
        if (waited.elapsed() > 10'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

void BM_DoubleClickToFirstSound(benchmark::State& state) {
    Fixture& fixture = Shared();
    recplay::TForm1& form = *fixture.form;
    double handlerSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        form.ShellListView1DblClick(form.ShellListView1);
        const auto handled = std::chrono::steady_clock::now();
        if (!form.MediaPlayer1->IsOpen() || !WaitForFirstSound(*form.MediaPlayer1)) {
            state.SkipWithError("no sound (is a sound server running?)");
            break;
        }
        const auto heard = std::chrono::steady_clock::now();
        handlerSeconds += std::chrono::duration<double>(handled - start).count();
        state.SetIterationTime(std::chrono::duration<double>(heard - start).count());
    }
    form.MediaPlayer1->Close();
    state.counters["handler_ms"] = benchmark::Counter(handlerSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["length_s"] = static_cast<double>(form.TrackBar1->Max()) / 1000.0;
}
BENCHMARK(BM_DoubleClickToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The conversion alone, the largest part of it.
void BM_ConvertTenMinutes(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        const recplay::ConversionResult result = recplay::ConvertRecording(fixture.recording);
        if (!result.ok) {
            state.SkipWithError(result.error.reason.c_str());
            break;
        }
    }
}
BENCHMARK(BM_ConvertTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    recplay::TApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
