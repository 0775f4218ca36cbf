// What the playback tests share: tone files, waiting on the event loop, and a check that there is a
// sound output to play through.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <sys/prctl.h>
#include <csignal>
#include <vector>

#include "decode/wav.h"

namespace recplay::test {

inline QByteArray Bytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

// The samples of a 440 Hz tone lasting `milliseconds` at `amplitude`, little-endian.
inline QByteArray ToneSamples(int milliseconds, double amplitude = 8000) {
    const int samples = milliseconds * static_cast<int>(kSampleRate) / 1000;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 440 * i / static_cast<int>(kSampleRate))));
        pcm.append(static_cast<char>(value & 0xFF));
        pcm.append(static_cast<char>((value >> 8) & 0xFF));
    }
    return pcm;
}

// A WAV of a 440 Hz tone lasting `milliseconds`, as the converters write it.
inline QByteArray ToneWav(int milliseconds, double amplitude = 8000) {
    const QByteArray pcm = ToneSamples(milliseconds, amplitude);
    return Bytes(MakeWavHeader(static_cast<std::uint32_t>(pcm.size()))) + pcm;
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.errorString().toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Runs the event loop until `done` holds or the time is up; true when it held.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Playing needs a sound server: say so plainly rather than failing on positions that never move.
inline void RequireSound() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    ASSERT_TRUE(pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0)
        << "No sound server: run the tests under scripts/with-desktop.sh, which starts "
           "a PulseAudio server with a null sink when none is running";
}

// A PulseAudio server of the test's own, started as scripts/with-desktop.sh starts one, whose null
// sink takes 16-bit mono at 8000 samples per second: what the player sends reaches the sink's
// monitor unchanged, so the samples heard can be compared one by one. It can be killed and started
// again on the same socket, as a crashed and restarted server would be.
class PrivateSoundServer {
public:
    static constexpr const char* kSink = "recplay_test";

    PrivateSoundServer() {
        environment_.insert(QStringLiteral("HOME"), dir_.path());
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        environment_.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path());
        environment_.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.path());
        environment_.insert(QStringLiteral("PULSE_SERVER"), Address());
        // Whatever ends the test ends its server too.
        for (QProcess* process : {&server_, &keeper_})
            process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~PrivateSoundServer() { Kill(); }

    // Where clients reach it (PULSE_SERVER).
    QString Address() const { return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("native")); }

    // Starts the server and waits until it answers; false when it does not.
    bool Start() {
        server_.setProcessEnvironment(environment_);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--disallow-exit"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-level=0"),
                       QStringLiteral("--load=module-null-sink sink_name=%1 rate=8000 channels=1 format=s16le")
                           .arg(QLatin1String(kSink)),
                       QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1")
                           .arg(dir_.filePath(QStringLiteral("native")))});
        if (!server_.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (Pactl({QStringLiteral("info")})) {
                Pactl({QStringLiteral("set-default-sink"), QLatin1String(kSink)});
                // A silent low-latency stream keeps the null sink from rendering far ahead, so that
                // a new stream's samples count as played from the first moment (as in with-desktop.sh).
                keeper_.setProcessEnvironment(environment_);
                keeper_.setStandardInputFile(QStringLiteral("/dev/zero"));
                keeper_.start(QStringLiteral("pacat"),
                              {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--rate=8000"),
                               QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"),
                               QStringLiteral("--latency-msec=20"), QStringLiteral("--client-name=keeper")});
                keeper_.waitForStarted(5000);
                return WaitForShortLead();
            }
            QThread::msleep(100);
        }
        return false;
    }

    // Ends the server at once, as a crash would.
    void Kill() {
        for (QProcess* process : {&keeper_, &server_}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Stops the server where it stands, as a hung server would be, and lets it go on.
    void Freeze() { ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP); }
    void Thaw() { ::kill(static_cast<pid_t>(server_.processId()), SIGCONT); }

    bool Pactl(const QStringList& arguments, QByteArray* output = nullptr) const {
        QProcess pactl;
        pactl.setProcessEnvironment(environment_);
        pactl.start(QStringLiteral("pactl"), arguments);
        const bool ok =
            pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
        if (output)
            *output = pactl.readAllStandardOutput();
        return ok;
    }

    const QProcessEnvironment& Environment() const { return environment_; }

private:
    // Until the keeper has brought the sink's lead down, a new stream's first samples wait.
    bool WaitForShortLead() const {
        for (int i = 0; i < 60; ++i) {
            QByteArray sinks;
            Pactl({QStringLiteral("list"), QStringLiteral("sinks")}, &sinks);
            const qsizetype at = sinks.indexOf("Latency: ");
            if (at >= 0 && sinks.mid(at + 9, sinks.indexOf(' ', at + 9) - at - 9).toLongLong() < 100000)
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    QTemporaryDir dir_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QProcess server_;
    QProcess keeper_;
};

// Records what the private server's sink plays, as 16-bit samples.
class SinkRecorder {
public:
    explicit SinkRecorder(const PrivateSoundServer& server) {
        parec_.setProcessEnvironment(server.Environment());
        parec_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("-d"), QLatin1String(PrivateSoundServer::kSink) + QStringLiteral(".monitor"),
                      QStringLiteral("--raw"), QStringLiteral("--rate=8000"), QStringLiteral("--channels=1"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--latency-msec=20")});
        parec_.waitForStarted(5000);
        // Recording has begun once the sink's silence arrives.
        QElapsedTimer clock;
        clock.start();
        while (bytes_.isEmpty() && clock.elapsed() < 5000) {
            parec_.waitForReadyRead(50);
            bytes_ += parec_.readAllStandardOutput();
        }
    }
    ~SinkRecorder() {
        parec_.kill();
        parec_.waitForFinished(5000);
    }

    // Everything recorded so far.
    std::vector<std::int16_t> Samples() {
        parec_.waitForReadyRead(100);
        bytes_ += parec_.readAllStandardOutput();
        std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes_.size() / 2));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto low = static_cast<std::uint8_t>(bytes_[static_cast<qsizetype>(2 * i)]);
            const auto high = static_cast<std::uint8_t>(bytes_[static_cast<qsizetype>(2 * i + 1)]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        }
        return samples;
    }

private:
    QProcess parec_;
    QByteArray bytes_;
};

}  // namespace recplay::test
