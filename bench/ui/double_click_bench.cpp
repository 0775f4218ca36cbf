// From a double-click on a GSM recording (10 minutes, 10 hours; at 1x and 2x) to its first sound: the handler
// starts the conversion, and the window plays the WAV file from its first decoded samples on; the
// figure ends when the sound server reports the first samples played. Run under
// scripts/with-desktop.sh (or with a sound server).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>

#include "conversion/pipeline.h"
#include "ui/application.h"
#include "ui/av_main.h"

namespace {

constexpr int kRecordBytes = 34;
constexpr int kRecordsPerSecond = 50;  // 160 samples each at 8 kHz
constexpr int kTenMinutes = 600;
constexpr int kTenHours = 36'000;

struct Fixture {
    QTemporaryDir folder;
    std::unique_ptr<recplay::TForm1> form;

    Fixture() {
        QFile sample(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"));
        if (!sample.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray records = sample.readAll();
        const int available = static_cast<int>(records.size() / kRecordBytes);
        if (available == 0)
            std::abort();
        // Speech: the sample's records over and over, written a minute at a time.
        QByteArray minute;
        for (int i = 0; i < 60 * kRecordsPerSecond; ++i)
            minute.append(records.constData() + (i % available) * kRecordBytes, kRecordBytes);
        for (const int seconds : {kTenMinutes, kTenHours}) {
            QFile out(Path(seconds));
            if (!out.open(QIODevice::WriteOnly))
                std::abort();
            for (int written = 0; written < seconds; written += 60)
                out.write(minute);
        }
        form = std::make_unique<recplay::TForm1>(QFile::encodeName(folder.path()).toStdString());
        form->show();
    }
    QString Path(int seconds) const { return folder.path() + QStringLiteral("/%1.DAT").arg(seconds); }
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
bool WaitForFirstSound(const recplay::ReviewSession& player) {
    QElapsedTimer waited;
    waited.start();
    while (!player.IsOpen() || player.Position() <= 0) {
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
    const int seconds = static_cast<int>(state.range(0));
    form.Session().SetSpeed(static_cast<double>(state.range(1)) / 100);
    if (!form.ShellListView1->SelectByName(QStringLiteral("%1.DAT").arg(seconds)))
        std::abort();
    double handlerSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        form.ShellListView1DblClick(form.ShellListView1);
        const auto handled = std::chrono::steady_clock::now();
        if (!WaitForFirstSound(form.Session())) {
            state.SkipWithError("no sound (is a sound server running?)");
            break;
        }
        const auto heard = std::chrono::steady_clock::now();
        handlerSeconds += std::chrono::duration<double>(handled - start).count();
        state.SetIterationTime(std::chrono::duration<double>(heard - start).count());
    }
    state.counters["handler_ms"] = benchmark::Counter(handlerSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["length_s"] = static_cast<double>(form.TrackBar1->Max()) / 1000.0;
    // The next case starts from a closed player and no conversion running.
    form.Session().Close();
    form.Session().SetSpeed(1.0);
    form.ShellListView1->selectionModel()->clearSelection();
    while (form.Session().Converting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
BENCHMARK(BM_DoubleClickToFirstSound)
    ->ArgNames({"seconds", "speed_percent"})
    ->ArgsProduct({{kTenMinutes, kTenHours}, {100, 200}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The whole conversion of ten minutes, which the first sound no longer waits for.
void BM_ConvertTenMinutes(benchmark::State& state) {
    Fixture& fixture = Shared();
    const std::string recording = QFile::encodeName(fixture.Path(kTenMinutes)).toStdString();
    for (auto _ : state) {
        const recplay::ConversionResult result = recplay::ConvertRecording(recording);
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
    // The window remembers the speed it is set to: in a configuration folder of the run's own.
    QTemporaryDir configuration;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    // ...and where each call was left in a data folder of its own: no run resumes an earlier one's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(configuration.path()));
    recplay::TApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
