// The playback engine without any widget, playing through a PulseAudio server of the test's own
// whose sink hands back exactly the samples it played. Most files hold a ramp (sample i has the
// value i + 1), so the samples heard tell exactly which part of the file was heard, in which order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "player/playback_engine.h"
#include "tests/player/player_test_support.h"
#include "tests/stretch/sound_measures.h"

namespace recplay {

void PrintTo(PlaybackEngine::State state, std::ostream* out) {
    static constexpr const char* kNames[] = {"Closed", "Stopped", "Playing", "Paused"};
    *out << kNames[static_cast<int>(state)];
}

namespace {

using State = PlaybackEngine::State;
using test::Bytes;
using test::PrivateSoundServer;
using test::SinkRecorder;
using test::WaitFor;
using test::WriteFile;

PrivateSoundServer* server = nullptr;

QByteArray Pcm(const std::vector<std::int16_t>& samples) {
    QByteArray pcm;
    for (std::int16_t value : samples) {
        const auto bits = static_cast<std::uint16_t>(value);
        pcm.append(static_cast<char>(bits & 0xFF));
        pcm.append(static_cast<char>(bits >> 8));
    }
    return pcm;
}

// Samples first..first+count-1.
std::vector<std::int16_t> Ramp(int count, int first = 1) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(first + i);
    return samples;
}

QByteArray WavOf(const std::vector<std::int16_t>& samples) {
    const QByteArray pcm = Pcm(samples);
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
// again on resume (rendered, then taken back). Those differences stay within this many samples.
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

// `heard` is `expected` with at most kSlack samples missing at the start.
bool IsTailOf(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& expected) {
    for (std::size_t skip = 0; skip <= kSlack && skip <= expected.size(); ++skip) {
        if (std::equal(heard.begin(), heard.end(), expected.begin() + static_cast<std::ptrdiff_t>(skip),
                       expected.end()))
            return true;
    }
    return false;
}

class PlaybackEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NO_FATAL_FAILURE(test::RequireSound());
    }

    QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("tmp.wav")) {
        WriteFile(dir_.filePath(name), bytes);
        return dir_.filePath(name);
    }

    void Open(const QByteArray& bytes, PlaybackEngine::SamplesAvailable available = {}) {
        QString reason;
        ASSERT_TRUE(engine_.Open(Write(bytes), &reason, std::move(available))) << reason.toStdString();
    }

    bool WaitForState(State state, int timeoutMs) {
        return WaitFor([&] { return engine_.state() == state; }, timeoutMs);
    }

    QTemporaryDir dir_;
    PlaybackEngine engine_;
};

TEST_F(PlaybackEngineTest, PlayPauseSeekStopAndTheEndWithTheStatesTheyReport) {
    QSignalSpy states(&engine_, &PlaybackEngine::StateChanged);
    EXPECT_EQ(engine_.state(), State::Closed);
    EXPECT_EQ(engine_.Position(), 0);
    EXPECT_EQ(engine_.Length(), 0);
    engine_.Play();  // nothing open: nothing happens
    EXPECT_EQ(engine_.state(), State::Closed);

    Open(WavOf(Ramp(16000)));
    EXPECT_EQ(engine_.state(), State::Stopped);
    EXPECT_EQ(engine_.Length(), 2000);
    engine_.Seek(1234);
    EXPECT_EQ(engine_.Position(), 1234);
    engine_.Seek(-5);
    EXPECT_EQ(engine_.Position(), 0);

    engine_.Play();
    EXPECT_EQ(engine_.state(), State::Playing);
    QTest::qWait(500);
    EXPECT_GE(engine_.Position(), 300);
    engine_.Pause();
    EXPECT_EQ(engine_.state(), State::Paused);
    const qint64 held = engine_.Position();
    QTest::qWait(200);
    EXPECT_EQ(engine_.Position(), held);
    engine_.Pause();  // only pauses
    EXPECT_EQ(engine_.state(), State::Paused);

    engine_.Seek(1500);  // paused: stays paused there
    EXPECT_EQ(engine_.state(), State::Paused);
    EXPECT_EQ(engine_.Position(), 1500);
    engine_.Play();
    ASSERT_TRUE(WaitForState(State::Stopped, 2000));
    EXPECT_EQ(engine_.Position(), 2000);

    engine_.Play();  // from the end: again from the start
    QTest::qWait(200);
    EXPECT_LT(engine_.Position(), 400);
    engine_.Seek(engine_.Length());  // a seek to the end ends the play there
    ASSERT_TRUE(WaitForState(State::Stopped, 1000));
    EXPECT_EQ(engine_.Position(), 2000);
    engine_.Play();
    engine_.Stop();
    EXPECT_EQ(engine_.state(), State::Stopped);

    engine_.Close();
    EXPECT_EQ(engine_.state(), State::Closed);
    EXPECT_EQ(engine_.Position(), 0);

    std::vector<State> seen;
    for (const QList<QVariant>& args : states)
        seen.push_back(args[0].value<State>());
    const std::vector<State> expected = {State::Stopped, State::Playing, State::Paused,  State::Playing, State::Stopped,
                                         State::Playing, State::Stopped, State::Playing, State::Stopped, State::Closed};
    EXPECT_EQ(seen, expected);
}

TEST_F(PlaybackEngineTest, ThePositionIsWhatTheSinkPlayedAndPlayGoesOnFromItWithNothingLostOrRepeated) {
    Open(WavOf(Ramp(16000)));
    SinkRecorder recorder(*server);
    engine_.Play();
    QTest::qWait(700);
    engine_.Pause();
    const int pausedAt = static_cast<int>(engine_.Position()) * 8;
    QTest::qWait(300);
    std::vector<Stretch> stretches = Stretches(Heard(recorder));
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_LE(stretches[0].first, 1 + kSlack);
    EXPECT_NEAR(stretches[0].last, pausedAt, kSlack) << "the position is what was heard";

    engine_.Play();
    QTest::qWait(300);
    engine_.Seek(1500);
    ASSERT_TRUE(WaitForState(State::Stopped, 2000));
    QTest::qWait(200);
    stretches = Stretches(Heard(recorder));
    // The resume shows as a stretch of its own when the sink showed samples past the pause that it
    // then took back; a seamless resume joins it to the first.
    ASSERT_GE(stretches.size(), 2u);
    ASSERT_LE(stretches.size(), 3u);
    if (stretches.size() == 3) {
        EXPECT_NEAR(stretches[1].first, pausedAt + 1, kSlack) << "resumes where it paused";
    }
    EXPECT_GT(stretches[stretches.size() - 2].last, pausedAt + 1000) << "plays on after the resume";
    const Stretch& sought = stretches.back();
    EXPECT_GE(sought.first, 12001) << "plays on at the sought place";
    EXPECT_LE(sought.first, 12001 + kSlack);
    EXPECT_EQ(sought.last, 16000) << "plays to the last sample";
}

TEST_F(PlaybackEngineTest, AWindowThreadBlockedForTwoSecondsLeavesNoGap) {
    Open(WavOf(Ramp(32000)));  // 4 s
    SinkRecorder recorder(*server);
    engine_.Play();
    QTest::qWait(300);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the window is busy
    ASSERT_TRUE(WaitForState(State::Stopped, 4000));
    QTest::qWait(200);
    // One unbroken stretch of sound, with no silence in it, to the last sample.
    const std::vector<std::int16_t> all = recorder.Samples();
    const auto first = std::find_if(all.begin(), all.end(), [](std::int16_t v) { return v != 0; });
    const auto last = std::find(all.begin(), all.end(), std::int16_t{32000});
    ASSERT_NE(last, all.end());
    const std::vector<Stretch> stretches = Stretches(std::vector<std::int16_t>(first, last + 1));
    ASSERT_EQ(stretches.size(), 1u) << "a gap after " << stretches[0].last;
    EXPECT_LE(stretches[0].first, 1 + kSlack);
}

TEST_F(PlaybackEngineTest, VolumeScalesTheSamplesAndSaturatesWithoutWrapping) {
    // A full-scale square-ish wave alternating the extremes catches a wrap at once.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 2400; ++i)
        samples.push_back(static_cast<std::int16_t>((i % 2 ? -1 : 1) * (1000 + 13 * i)));
    Open(WavOf(samples));
    const struct {
        double volume;
        double applied;
    } cases[] = {{0.5, 0.5},
                 {PlaybackEngine::kMaxVolume, PlaybackEngine::kMaxVolume},
                 {9.0, PlaybackEngine::kMaxVolume},
                 {-1.0, 0.0}};
    for (const auto& c : cases) {
        engine_.SetVolume(c.volume);
        EXPECT_DOUBLE_EQ(engine_.Volume(), c.applied);
        SinkRecorder recorder(*server);
        engine_.Seek(0);
        engine_.Play();
        ASSERT_TRUE(WaitForState(State::Stopped, 2000));
        QTest::qWait(200);
        // Boosted extremes must clip at the int16 limits: a wrap would flip their sign.
        std::vector<std::int16_t> expected;
        for (std::int16_t value : samples) {
            const double scaled = std::clamp(std::nearbyint(value * c.applied), -32768.0, 32767.0);
            if (scaled != 0)
                expected.push_back(static_cast<std::int16_t>(scaled));
        }
        EXPECT_TRUE(IsTailOf(Heard(recorder), expected)) << "volume " << c.volume;
    }
    engine_.SetVolume(1.0);
}

TEST_F(PlaybackEngineTest, AFileStillBeingWrittenPlaysAsItGrowsAndEndsWhereAFailedWriterStopped) {
    const std::vector<std::int16_t> ramp = Ramp(12000);  // 1.5 s announced
    const QByteArray whole = WavOf(ramp);
    const QString path = Write(whole.left(44 + 4000 * 2));  // 0.5 s written so far
    std::atomic<std::int64_t> written{4000};
    QString reason;
    ASSERT_TRUE(engine_.Open(path, &reason, [&] { return written.load(); })) << reason.toStdString();
    EXPECT_EQ(engine_.Length(), 1500);

    SinkRecorder recorder(*server);
    engine_.Play();
    QTest::qWait(1000);  // the play has caught up with the writer and waits
    EXPECT_EQ(engine_.state(), State::Playing);
    EXPECT_EQ(engine_.Position(), 500);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(whole.mid(44 + 4000 * 2));
    }
    written = 12000;
    ASSERT_TRUE(WaitForState(State::Stopped, 3000));
    EXPECT_EQ(engine_.Position(), 1500);
    QTest::qWait(200);
    ExpectUnbroken(Heard(recorder), 1, 12000);

    // A writer that fails midway: the play ends where its data ends.
    const QString shortPath = Write(whole.left(44 + 6000 * 2), QStringLiteral("short.wav"));
    written = 6000;
    ASSERT_TRUE(engine_.Open(shortPath, &reason, [&] { return written.load(); })) << reason.toStdString();
    EXPECT_EQ(engine_.Length(), 1500);
    engine_.Play();
    QTest::qWait(900);
    EXPECT_EQ(engine_.state(), State::Playing);
    written = PlaybackEngine::kWriterDone;
    ASSERT_TRUE(WaitForState(State::Stopped, 1000));
    EXPECT_EQ(engine_.Length(), 750);
    EXPECT_EQ(engine_.Position(), 750);
}

// What the sink played from its first to its last sound.
std::vector<std::int16_t> Sounding(const std::vector<std::int16_t>& samples) {
    const auto first = std::find_if(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](std::int16_t v) { return v != 0; }).base();
    return first < last ? std::vector<std::int16_t>(first, last) : std::vector<std::int16_t>();
}

TEST_F(PlaybackEngineTest, EachSpeedKeepsThePitchAndTakesTheRecordingsTimeDividedByTheSpeed) {
    // A steady tone, and a stretch of a bundled call starting and ending in speech.
    const std::vector<std::int16_t> tone = sound_measures::Tone(220.0, 2.0);
    std::vector<std::int16_t> speech = sound_measures::ReadPcm(RECPLAY_SAMPLES_DIR "/0001.DAT.pcm");
    ASSERT_GE(speech.size(), 32000u);
    speech = Sounding(std::vector<std::int16_t>(speech.begin() + 8000, speech.begin() + 32000));
    const struct {
        const char* name;
        const std::vector<std::int16_t>& samples;
    } clips[] = {{"tone", tone}, {"speech", speech}};

    for (const double rate : {0.5, 1.0, 1.5, 2.0, 3.0}) {
        engine_.SetRate(rate);
        EXPECT_EQ(engine_.Rate(), rate);
        for (const auto& clip : clips) {
            SCOPED_TRACE(testing::Message() << clip.name << " at " << rate);
            // Led by silence: a stream's first few samples may not reach the sink's monitor, and
            // the comparisons below align what was heard with the recording from their first sound.
            std::vector<std::int16_t> led(800, 0);
            led.insert(led.end(), clip.samples.begin(), clip.samples.end());
            Open(WavOf(led));
            EXPECT_EQ(engine_.Length(), std::ssize(led) / 8) << "in the recording's time";
            SinkRecorder recorder(*server);
            engine_.Play();
            ASSERT_TRUE(WaitForState(State::Stopped, static_cast<int>(3000 + std::ssize(clip.samples) / 8 / rate)));
            EXPECT_EQ(engine_.Position(), engine_.Length()) << "ends at the recording's end";
            QTest::qWait(200);
            const std::vector<std::int16_t> played = Sounding(recorder.Samples());
            EXPECT_NEAR(static_cast<double>(played.size()) * rate / static_cast<double>(clip.samples.size()), 1.0,
                        0.03);
            if (&clip.samples == &tone)
                EXPECT_NEAR(sound_measures::MedianPitch(played) / 220.0, 1.0, 0.02);
            else
                EXPECT_NEAR(sound_measures::AlignedPitchRatio(clip.samples, played, rate), 1.0, 0.02);
        }
    }
    engine_.SetRate(1.0);
}

TEST_F(PlaybackEngineTest, ASpeedChangedDuringPlayIsHeardAtOnceAndThePositionStaysInTheRecordingsTime) {
    Open(WavOf(Ramp(24000)));  // 3 s
    engine_.SetRate(9.0);
    EXPECT_EQ(engine_.Rate(), 3.0) << "clamped";
    engine_.SetRate(0.1);
    EXPECT_EQ(engine_.Rate(), 0.5) << "clamped";
    engine_.SetRate(1.0);
    engine_.Play();
    QTest::qWait(500);
    engine_.SetRate(2.0);
    const qint64 changedAt = engine_.Position();
    EXPECT_NEAR(changedAt, 500, 150) << "a change does not move the position";
    QTest::qWait(500);
    EXPECT_NEAR(engine_.Position() - changedAt, 1000, 150) << "two seconds of the recording a second";
    engine_.Seek(2000);
    EXPECT_GE(engine_.Position(), 2000);
    EXPECT_LE(engine_.Position(), 2100) << "plays on from the sought place";
    ASSERT_TRUE(WaitForState(State::Stopped, 2000));
    EXPECT_EQ(engine_.Position(), 3000);
    engine_.SetRate(1.0);
}

// The sound server killed and started again. Qt's sound system keeps some state across such an
// outage, so each of these runs in a process of its own (see tests/player.cmake).
using SoundServerTest = PlaybackEngineTest;

// How long the server stays away: a restart at once, and an outage longer than any retry of the
// sound system's own.
class LostServerTest : public PlaybackEngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(LostServerTest, ALostServerIsSaidOnceAndPlayGoesOnWhenItReturns) {
    Open(WavOf(Ramp(32000)));  // 4 s
    QSignalSpy problems(&engine_, &PlaybackEngine::SoundProblem);
    engine_.Play();
    QTest::qWait(800);
    server->Kill();
    ASSERT_TRUE(WaitFor([&] { return !problems.isEmpty(); }, 3000)) << "the loss is said";
    const qint64 lostAt = engine_.Position();
    EXPECT_GE(lostAt, 400);
    QTest::qWait(1500 + GetParam());
    EXPECT_EQ(problems.size(), 1) << "once";
    EXPECT_EQ(engine_.Position(), lostAt);
    EXPECT_EQ(engine_.state(), State::Playing) << "waiting to go on";

    ASSERT_TRUE(server->Start());
    SinkRecorder recorder(*server);
    ASSERT_TRUE(WaitFor([&] { return engine_.Position() > lostAt; }, 5000)) << "plays on when it returns";
    ASSERT_TRUE(WaitForState(State::Stopped, 5000));
    QTest::qWait(200);
    const std::vector<std::int16_t> heard = Heard(recorder);
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(heard.front() / 8.0, static_cast<double>(lostAt), 400.0) << "from about where sound stopped";
    ExpectUnbroken(heard, heard.front(), 32000);
    EXPECT_EQ(problems.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Outage, LostServerTest, ::testing::Values(0, 6000),
                         [](const ::testing::TestParamInfo<int>& outage) {
                             return "Away" + std::to_string(outage.param) + "ms";
                         });

// The processes this one started that run `program`.
std::vector<pid_t> ChildrenRunning(const std::string& program) {
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == program)
                found.push_back(pid);
        }
    }
    return found;
}

TEST_F(SoundServerTest, ASoundOutputThatDiesIsReplacedAndPlayGoesOnWhereItStopped) {
    Open(WavOf(Ramp(32000)));  // 4 s
    SinkRecorder recorder(*server);
    QSignalSpy problems(&engine_, &PlaybackEngine::SoundProblem);
    engine_.Play();
    QTest::qWait(800);
    const std::vector<pid_t> outputs = ChildrenRunning("recplay-sound");
    ASSERT_FALSE(outputs.empty()) << "the sound plays through a helper process";
    for (pid_t pid : outputs)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitForState(State::Stopped, 6000)) << "plays on to the end";
    QTest::qWait(200);
    EXPECT_EQ(problems.size(), 1) << "the stop is said once";
    ExpectUnbroken(Heard(recorder), 1, 32000);
}

TEST_F(SoundServerTest, AHungServerHoldsThePlayWithoutHoldingTheCallerAndPlayGoesOnWhenItWakes) {
    Open(WavOf(Ramp(32000)));  // 4 s
    SinkRecorder recorder(*server);
    engine_.Play();
    QTest::qWait(800);
    server->Freeze();
    QElapsedTimer hung;
    hung.start();
    qint64 slowest = 0;
    while (hung.elapsed() < 4000) {
        QElapsedTimer call;
        call.start();
        engine_.Position();
        slowest = std::max(slowest, call.elapsed());
        QTest::qWait(50);
    }
    server->Thaw();
    EXPECT_LT(slowest, 1000) << "the window's calls are answered meanwhile";
    ASSERT_TRUE(WaitForState(State::Stopped, 8000)) << "plays on to the end";
    QTest::qWait(200);
    ExpectUnbroken(Heard(recorder), 1, 32000);
}

TEST_F(SoundServerTest, WithNoServerPlaySaysWhyAndDoesNotPretend) {
    Open(WavOf(Ramp(8000)));
    server->Kill();
    QTest::qWait(500);
    QSignalSpy problems(&engine_, &PlaybackEngine::SoundProblem);
    engine_.Play();
    ASSERT_TRUE(WaitFor([&] { return !problems.isEmpty(); }, 2000));
    EXPECT_FALSE(problems[0][0].toString().isEmpty());
    EXPECT_EQ(engine_.state(), State::Stopped);

    ASSERT_TRUE(server->Start());
    // Without restarting anything, the next Play plays once the server is back.
    ASSERT_TRUE(WaitFor(
        [&] {
            engine_.Play();
            return engine_.state() == State::Playing;
        },
        5000));
    ASSERT_TRUE(WaitForState(State::Stopped, 3000));
    EXPECT_EQ(engine_.Position(), 1000);
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    // The server must be there before Qt Multimedia first looks for one.
    recplay::test::PrivateSoundServer sound;
    if (!sound.Start()) {
        std::fprintf(stderr, "could not start a private PulseAudio server (Debian package pulseaudio)\n");
        return 1;
    }
    qputenv("PULSE_SERVER", sound.Address().toLocal8Bit());
    recplay::server = &sound;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
