// What the playback tests share: tone files, waiting on the event loop, and a recorder of what a
// private sound server's sink plays.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QProcess>
#include <QTest>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

#include "decode/wav.h"
#include "tests/support/private_desktop.h"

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

// Records what the private server's sink plays, as 16-bit samples.
class SinkRecorder {
public:
    explicit SinkRecorder(const PrivateSoundServer& server) {
        parec_.setProcessEnvironment(server.Environment());
        EndWithTheTest(parec_);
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
