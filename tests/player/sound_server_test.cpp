// The playback engine through a real PulseAudio server of the test's own, for what only a server
// shows: the samples its null sink really plays, a pause that silences it, a server killed and
// started again, a server stopped in its tracks, a server named only in client.conf. The sink hands
// back exactly what it played; the files hold a ramp (sample i has the value i + 1).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "player/playback_engine.h"
#include "player/sound_sink.h"
#include "tests/player/player_test_support.h"
#include "tests/support/scoped_environment.h"

namespace recplay {
namespace {

using State = PlaybackEngine::State;
using test::Bytes;
using test::PrivateSoundServer;
using test::ScopedEnvironment;
using test::SinkRecorder;
using test::WaitFor;
using test::WriteFile;

PrivateSoundServer* server = nullptr;

QByteArray RampWav(int count) {
    QByteArray pcm;
    for (int i = 1; i <= count; ++i) {
        const auto bits = static_cast<std::uint16_t>(i);
        pcm.append(static_cast<char>(bits & 0xFF));
        pcm.append(static_cast<char>(bits >> 8));
    }
    return Bytes(MakeWavHeader(static_cast<std::uint32_t>(pcm.size()))) + pcm;
}

// The non-silent samples the sink played.
std::vector<std::int16_t> Heard(SinkRecorder& recorder) {
    std::vector<std::int16_t> heard;
    for (std::int16_t value : recorder.Samples()) {
        if (value != 0)
            heard.push_back(value);
    }
    return heard;
}

// The null sink's monitor shows what the sink rendered, up to the server's latency ahead of what it
// counts as played: a stream's first samples may be missing and a pause may show its last samples
// again on resume (rendered, then taken back); on a loaded machine the monitor itself drops a few
// milliseconds now and then. Those differences stay within this many samples.
constexpr int kSlack = 160;  // the 20 ms latency the keeper stream holds the sink to

// Stretches of the heard ramp that run on unbroken, as their first and last values.
struct Stretch {
    int first;
    int last;
};
std::vector<Stretch> Stretches(const std::vector<std::int16_t>& heard) {
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (i == 0 || heard[i] != heard[i - 1] + 1)
            stretches.push_back({heard[i], heard[i]});
        else
            stretches.back().last = heard[i];
    }
    return stretches;
}

// The heard ramp ran from `first` to `last` with nothing lost or repeated beyond the slack.
void ExpectUnbroken(const std::vector<std::int16_t>& heard, int first, int last) {
    const std::vector<Stretch> stretches = Stretches(heard);
    ASSERT_FALSE(stretches.empty());
    EXPECT_GE(stretches.front().first, first);
    EXPECT_LE(stretches.front().first, first + kSlack);
    EXPECT_EQ(stretches.back().last, last);
    for (std::size_t i = 1; i < stretches.size(); ++i)
        EXPECT_NEAR(stretches[i].first, stretches[i - 1].last + 1, kSlack) << "a jump after " << stretches[i - 1].last;
}

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // These tests follow one unbroken ramp across pauses.
        engine_.SetResumeRewind(false);
    }

    void Open(PlaybackEngine& engine, const QByteArray& bytes, const QString& name = QStringLiteral("tmp.wav")) {
        WriteFile(dir_.filePath(name), bytes);
        QString reason;
        ASSERT_TRUE(engine.Open(dir_.filePath(name), &reason)) << reason.toStdString();
    }

    bool WaitForState(State state, int timeoutMs) {
        return WaitFor([&] { return engine_.state() == state; }, timeoutMs);
    }

    // Waits until the recorder holds `milliseconds` more of the sink's sound than it does now.
    static bool WaitForMoreSound(SinkRecorder& recorder, int milliseconds) {
        const std::size_t wanted = recorder.Samples().size() + static_cast<std::size_t>(milliseconds) * 8;
        return WaitFor([&] { return recorder.Samples().size() >= wanted; }, 10 * milliseconds + 5000);
    }

    QTemporaryDir dir_;
    PlaybackEngine engine_;
};

TEST_F(SoundServerTest, TheSinkPlaysTheRampBitForBitAndAPauseSilencesIt) {
    Open(engine_, RampWav(8000));  // 1 s
    SinkRecorder recorder(*server);
    engine_.Play();
    ASSERT_TRUE(WaitFor([&] { return engine_.Position() >= 400; }, 5000));
    engine_.Pause();
    const int pausedAt = static_cast<int>(engine_.Position()) * 8;
    ASSERT_TRUE(WaitForMoreSound(recorder, 300));
    const std::vector<Stretch> stretches = Stretches(Heard(recorder));
    ASSERT_FALSE(stretches.empty());
    ExpectUnbroken(Heard(recorder), 1, stretches.back().last);
    EXPECT_NEAR(stretches.back().last, pausedAt, kSlack) << "the position is what was heard, and the pause silences";

    engine_.Play();
    ASSERT_TRUE(WaitForState(State::Stopped, 5000));
    ASSERT_TRUE(WaitForMoreSound(recorder, 100));
    ExpectUnbroken(Heard(recorder), 1, 8000);
}

// The window's thread is held up for a second, several times the 150 ms the output keeps queued at
// the server: the sound goes on from the output's own thread.
TEST_F(SoundServerTest, AWindowThreadBlockedForASecondLeavesNoGap) {
    Open(engine_, RampWav(16000));  // 2 s
    SinkRecorder recorder(*server);
    engine_.Play();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the scenario: the window is busy
    ASSERT_TRUE(WaitForState(State::Stopped, 6000));
    ASSERT_TRUE(WaitForMoreSound(recorder, 100));
    // One unbroken stretch of sound, with no silence in it, to the last sample.
    const std::vector<std::int16_t> all = recorder.Samples();
    const auto first = std::find_if(all.begin(), all.end(), [](std::int16_t v) { return v != 0; });
    const auto last = std::find(all.begin(), all.end(), std::int16_t{16000});
    ASSERT_NE(last, all.end());
    // Silence in it would show as zeros, which break the ramp.
    ExpectUnbroken(std::vector<std::int16_t>(first, last + 1), 1, 16000);
}

// How long the server stays away: a restart at once, and an outage longer than any wait of the
// output's (kStartWaitMs), through several of its retries (every 500 ms).
class LostServerTest : public SoundServerTest, public ::testing::WithParamInterface<int> {};
constexpr int kLongOutageMs = SoundSink::kStartWaitMs + 1000;

TEST_P(LostServerTest, ALostServerIsSaidOnceAndPlayGoesOnWhenItReturns) {
    Open(engine_, RampWav(16000));  // 2 s
    QSignalSpy problems(&engine_, &PlaybackEngine::SoundProblem);
    QSignalSpy restored(&engine_, &PlaybackEngine::SoundRestored);
    engine_.Play();
    ASSERT_TRUE(WaitFor([&] { return engine_.Position() >= 800; }, 5000));
    server->Kill();
    ASSERT_TRUE(WaitFor([&] { return !problems.isEmpty(); }, 3000)) << "the loss is said";
    EXPECT_TRUE(problems[0][0].toString().contains(QLatin1String("went away")))
        << problems[0][0].toString().toStdString();
    const qint64 lostAt = engine_.Position();
    EXPECT_GE(lostAt, 700);
    QTest::qWait(GetParam());  // the scenario: the outage itself
    EXPECT_EQ(problems.size(), 1) << "once";
    EXPECT_EQ(engine_.Position(), lostAt);
    EXPECT_EQ(engine_.state(), State::Playing) << "waiting to go on";

    ASSERT_TRUE(server->Start());
    SinkRecorder recorder(*server);
    ASSERT_TRUE(WaitFor([&] { return !restored.isEmpty(); }, 5000)) << "plays on when it returns, and says so";
    ASSERT_TRUE(WaitForState(State::Stopped, 8000));
    ASSERT_TRUE(WaitForMoreSound(recorder, 100));
    const std::vector<std::int16_t> heard = Heard(recorder);
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(heard.front() / 8.0, static_cast<double>(lostAt), 400.0) << "from about where sound stopped";
    ExpectUnbroken(heard, heard.front(), 16000);
    EXPECT_EQ(problems.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Outage, LostServerTest, ::testing::Values(0, kLongOutageMs),
                         [](const ::testing::TestParamInfo<int>& outage) {
                             return outage.param == 0 ? "BackAtOnce" : "AwayLongerThanAnyWait";
                         });

TEST_F(SoundServerTest, AHungServerHoldsThePlayButNeverTheCallerAndPlayGoesOnWhenItWakes) {
    Open(engine_, RampWav(16000));  // 2 s
    SinkRecorder recorder(*server);
    engine_.Play();
    ASSERT_TRUE(WaitFor([&] { return engine_.Position() >= 800; }, 5000));
    server->Freeze();
    qint64 slowest = 0;
    const auto timed = [&](auto call) {
        QElapsedTimer clock;
        clock.start();
        call();
        slowest = std::max(slowest, clock.elapsed());
    };
    // The scenario: the window asks for the position on its timer while the server hangs.
    for (int i = 0; i < 10; ++i) {
        timed([&] { engine_.Position(); });
        QTest::qWait(50);
    }
    // A second player that starts meanwhile waits for the server no longer than its limit, and says why.
    {
        PlaybackEngine other;
        Open(other, RampWav(8000), QStringLiteral("other.wav"));
        QSignalSpy problems(&other, &PlaybackEngine::SoundProblem);
        QElapsedTimer clock;
        clock.start();
        other.Play();
        EXPECT_LT(clock.elapsed(), 2500);
        ASSERT_TRUE(WaitFor([&] { return !problems.isEmpty(); }, 1000));
        EXPECT_TRUE(problems[0][0].toString().contains(QLatin1String("does not answer")))
            << problems[0][0].toString().toStdString();
    }
    timed([&] { engine_.Pause(); });
    timed([&] { engine_.Play(); });
    server->Thaw();
    EXPECT_LT(slowest, 1000) << "the window's calls are answered meanwhile";
    ASSERT_TRUE(WaitForState(State::Stopped, 10000)) << "plays on to the end";
    ASSERT_TRUE(WaitForMoreSound(recorder, 100));
    ExpectUnbroken(Heard(recorder), 1, 16000);
}

TEST_F(SoundServerTest, WithNoServerPlaySaysWhyAndPlaysOnceItIsThere) {
    Open(engine_, RampWav(4000));
    server->Kill();
    QSignalSpy problems(&engine_, &PlaybackEngine::SoundProblem);
    engine_.Play();
    EXPECT_EQ(engine_.state(), State::Stopped);
    ASSERT_TRUE(WaitFor([&] { return !problems.isEmpty(); }, 2000));
    EXPECT_TRUE(problems[0][0].toString().contains(QLatin1String("not running")))
        << problems[0][0].toString().toStdString();

    ASSERT_TRUE(server->Start());
    // Without restarting anything, the next Play plays once the server is back.
    engine_.Play();
    EXPECT_EQ(engine_.state(), State::Playing);
    ASSERT_TRUE(WaitForState(State::Stopped, 5000));
    EXPECT_EQ(engine_.Position(), 500);
}

// Found the way every libpulse client finds it: here, a TCP address in a client.conf, with no
// PULSE_SERVER and no socket in the usual places.
TEST_F(SoundServerTest, AServerNamedOnlyInClientConfIsFound) {
    // A port nobody listens on: the one the system hands out to a socket bound to port 0.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(probe);
    const int port = ntohs(address.sin_port);
    ASSERT_TRUE(server->Pactl({QStringLiteral("load-module"), QStringLiteral("module-native-protocol-tcp"),
                               QStringLiteral("port=%1").arg(port), QStringLiteral("listen=127.0.0.1"),
                               QStringLiteral("auth-anonymous=1")}));
    const QString conf = dir_.filePath(QStringLiteral("client.conf"));
    WriteFile(conf, QStringLiteral("default-server = tcp:127.0.0.1:%1\nautospawn = no\n").arg(port).toUtf8());
    ScopedEnvironment environment;
    environment.Unset("PULSE_SERVER")
        .Set("XDG_RUNTIME_DIR", dir_.path().toStdString())  // no socket there
        .Set("PULSE_CLIENTCONFIG", conf.toStdString());
    {
        PlaybackEngine engine;
        Open(engine, RampWav(4000), QStringLiteral("other.wav"));
        QSignalSpy problems(&engine, &PlaybackEngine::SoundProblem);
        SinkRecorder recorder(*server);
        engine.Play();
        EXPECT_EQ(engine.state(), State::Playing);
        ASSERT_TRUE(WaitFor([&] { return engine.state() == State::Stopped; }, 5000));
        EXPECT_TRUE(problems.isEmpty());
        ASSERT_TRUE(WaitForMoreSound(recorder, 100));
        ExpectUnbroken(Heard(recorder), 1, 4000);
    }
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    recplay::test::PrivateSoundServer sound;
    if (!sound.Start()) {
        std::fprintf(stderr, "could not start a private PulseAudio server (Debian package pulseaudio)\n");
        return 1;
    }
    recplay::test::ScopedEnvironment environment;
    environment.Set("PULSE_SERVER", sound.Address().toStdString());
    recplay::server = &sound;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
