// The playback engine's logic on a sink whose clock the test moves (test_sink.h): no sound server and
// no waiting. Most files hold a ramp (sample i has the value i + 1), so the samples heard tell exactly
// which part of the file was heard, in which order. What only a real server shows is in
// sound_server_test.cpp.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "analysis/recording_analysis.h"
#include "analysis/true_peak.h"
#include "player/denoise.h"
#include "player/playback_engine.h"
#include "tests/player/player_test_support.h"
#include "tests/support/crafted_noise.h"
#include "tests/support/recording_encoders.h"
#include "tests/player/test_sink.h"
#include "tests/stretch/sound_measures.h"

namespace recplay {

void PrintTo(PlaybackEngine::State state, std::ostream* out) {
    static constexpr const char* kNames[] = {"Closed", "Stopped", "Playing", "Paused"};
    *out << kNames[static_cast<int>(state)];
}

namespace {

using State = PlaybackEngine::State;
using test::Bytes;
using test::TestSink;
using test::WriteFile;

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

std::vector<std::int16_t> Joined(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QByteArray WavOf(const std::vector<std::int16_t>& samples) {
    const QByteArray pcm = Pcm(samples);
    return Bytes(MakeWavHeader(static_cast<std::uint32_t>(pcm.size()))) + pcm;
}

// What the sink played from its first to its last sound.
std::vector<std::int16_t> Sounding(const std::vector<std::int16_t>& samples) {
    const auto first = std::find_if(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](std::int16_t v) { return v != 0; }).base();
    return first < last ? std::vector<std::int16_t>(first, last) : std::vector<std::int16_t>();
}

// How many samples at the front of `heard` are the ramp from `first` on.
std::size_t RampAtFront(const std::vector<std::int16_t>& heard, int first) {
    std::size_t n = 0;
    while (n < heard.size() && heard[n] == first + static_cast<int>(n))
        ++n;
    return n;
}

class PlaybackEngineTest : public ::testing::Test {
protected:
    PlaybackEngineTest() {
        auto sink = std::make_unique<TestSink>();
        sink_ = sink.get();
        engine_ = std::make_unique<PlaybackEngine>(std::move(sink));
    }

    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("tmp.wav")) {
        WriteFile(dir_.filePath(name), bytes);
        return dir_.filePath(name);
    }

    void Open(const QByteArray& bytes, PlaybackEngine::SamplesAvailable available = {}) {
        QString reason;
        ASSERT_TRUE(engine_->Open(Write(bytes), &reason, std::move(available))) << reason.toStdString();
    }

    // Delivers what the engine posted to its own thread (the end of a play, problems).
    static void Settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Moves the sink's clock, then lets the engine's news arrive.
    void Advance(int milliseconds) {
        sink_->Advance(milliseconds);
        Settle();
    }

    // Plays on until the play ends; false if it has not after `mostMs` of sound.
    bool PlayToTheEnd(int mostMs) {
        for (int ms = 0; ms < mostMs && engine_->state() == State::Playing; ms += 50)
            Advance(50);
        return engine_->state() == State::Stopped;
    }

    QTemporaryDir dir_;
    TestSink* sink_;
    std::unique_ptr<PlaybackEngine> engine_;
};

TEST_F(PlaybackEngineTest, PlayPauseSeekStopAndTheEndWithTheStatesTheyReport) {
    QSignalSpy states(engine_.get(), &PlaybackEngine::StateChanged);
    EXPECT_EQ(engine_->state(), State::Closed);
    EXPECT_EQ(engine_->Position(), 0);
    EXPECT_EQ(engine_->Length(), 0);
    engine_->Play();  // nothing open: nothing happens
    EXPECT_EQ(engine_->state(), State::Closed);

    Open(WavOf(Ramp(16000)));
    EXPECT_EQ(engine_->state(), State::Stopped);
    EXPECT_EQ(engine_->Length(), 2000);
    engine_->Seek(1234);
    EXPECT_EQ(engine_->Position(), 1234);
    engine_->Seek(-5);
    EXPECT_EQ(engine_->Position(), 0);

    engine_->Play();
    EXPECT_EQ(engine_->state(), State::Playing);
    EXPECT_EQ(engine_->Position(), 0) << "nothing heard yet";
    Advance(500);
    EXPECT_EQ(engine_->Position(), 500);
    engine_->Pause();
    EXPECT_EQ(engine_->state(), State::Paused);
    EXPECT_TRUE(sink_->Corked());
    Advance(200);
    EXPECT_EQ(engine_->Position(), 500) << "held";
    engine_->Pause();  // only pauses
    EXPECT_EQ(engine_->state(), State::Paused);

    engine_->Seek(1500);  // paused: stays paused there
    EXPECT_EQ(engine_->state(), State::Paused);
    EXPECT_EQ(engine_->Position(), 1500);
    engine_->Play();
    EXPECT_EQ(engine_->state(), State::Playing);
    Advance(499);
    EXPECT_EQ(engine_->state(), State::Playing) << "a millisecond is left";
    Advance(5);
    EXPECT_EQ(engine_->state(), State::Stopped);
    EXPECT_EQ(engine_->Position(), 2000);

    engine_->Play();  // from the end: again from the start
    Advance(200);
    EXPECT_EQ(engine_->Position(), 200);
    engine_->Seek(engine_->Length());  // a seek to the end ends the play there
    Settle();
    EXPECT_EQ(engine_->state(), State::Stopped);
    EXPECT_EQ(engine_->Position(), 2000);
    engine_->Play();
    engine_->Stop();
    EXPECT_EQ(engine_->state(), State::Stopped);
    EXPECT_FALSE(sink_->Streaming());

    engine_->Close();
    EXPECT_EQ(engine_->state(), State::Closed);
    EXPECT_EQ(engine_->Position(), 0);

    std::vector<State> seen;
    for (const QList<QVariant>& args : states)
        seen.push_back(args[0].value<State>());
    const std::vector<State> expected = {State::Stopped, State::Playing, State::Paused,  State::Playing, State::Stopped,
                                         State::Playing, State::Stopped, State::Playing, State::Stopped, State::Closed};
    EXPECT_EQ(seen, expected);
}

TEST_F(PlaybackEngineTest, ThePositionIsWhatTheSinkHeardAndPlayGoesOnFromItWithNothingLostOrRepeated) {
    engine_->SetResumeRewind(false);  // resumes exactly where it paused
    Open(WavOf(Ramp(16000)));
    engine_->Play();
    Advance(700);
    engine_->Pause();
    EXPECT_EQ(engine_->Position(), 700);
    EXPECT_EQ(sink_->heard, Ramp(5600)) << "the position is what was heard";
    Advance(300);
    EXPECT_EQ(sink_->heard.size(), 5600u) << "a pause is silent";

    engine_->Play();
    Advance(300);
    EXPECT_EQ(engine_->Position(), 1000);
    engine_->Seek(1500);
    EXPECT_EQ(engine_->Position(), 1500);
    EXPECT_EQ(sink_->flushes, 1) << "a seek drops what the sink held";
    ASSERT_TRUE(PlayToTheEnd(2000));
    EXPECT_EQ(engine_->Position(), 2000);
    EXPECT_EQ(sink_->heard, Joined(Ramp(8000), Ramp(4000, 12001)));
    EXPECT_EQ(sink_->starts, 1) << "one stream throughout";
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
        engine_->SetVolume(c.volume);
        EXPECT_DOUBLE_EQ(engine_->Volume(), c.applied);
        sink_->heard.clear();
        engine_->Seek(0);
        engine_->Play();
        ASSERT_TRUE(PlayToTheEnd(1000));
        // A boost goes through the limiter: the extremes are rounded off below the int16 limits, never
        // wrapped (a wrap would flip their sign).
        std::vector<std::int16_t> expected = samples;
        ApplyGain(expected, c.applied);
        EXPECT_EQ(sink_->heard, expected) << "volume " << c.volume;
        for (std::size_t i = 0; i < samples.size() && i < sink_->heard.size(); ++i) {
            EXPECT_LT(std::abs(int{sink_->heard[i]}), 32767) << i;
            if (c.applied > 0) {
                EXPECT_EQ(sink_->heard[i] > 0, samples[i] > 0) << i;
            }
        }
    }
}

TEST_F(PlaybackEngineTest, AFileStillBeingWrittenPlaysAsItGrowsAndEndsWhereAFailedWriterStopped) {
    const std::vector<std::int16_t> ramp = Ramp(12000);  // 1.5 s announced
    const QByteArray whole = WavOf(ramp);
    const QString path = Write(whole.left(44 + 4000 * 2));  // 0.5 s written so far
    std::atomic<std::int64_t> written{4000};
    QString reason;
    ASSERT_TRUE(engine_->Open(path, &reason, [&] { return written.load(); })) << reason.toStdString();
    EXPECT_EQ(engine_->Length(), 1500);

    engine_->Play();
    Advance(1000);  // the play has caught up with the writer and waits
    EXPECT_EQ(engine_->state(), State::Playing);
    EXPECT_EQ(engine_->Position(), 500);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(whole.mid(44 + 4000 * 2));
    }
    written = 12000;
    ASSERT_TRUE(PlayToTheEnd(2000));
    EXPECT_EQ(engine_->Position(), 1500);
    EXPECT_EQ(Sounding(sink_->heard), ramp) << "nothing lost or repeated around the wait";

    // A writer that fails midway: the play ends where its data ends.
    const QString shortPath = Write(whole.left(44 + 6000 * 2), QStringLiteral("short.wav"));
    written = 6000;
    ASSERT_TRUE(engine_->Open(shortPath, &reason, [&] { return written.load(); })) << reason.toStdString();
    EXPECT_EQ(engine_->Length(), 1500);
    engine_->Play();
    Advance(900);
    EXPECT_EQ(engine_->state(), State::Playing);
    written = PlaybackEngine::kWriterDone;
    ASSERT_TRUE(PlayToTheEnd(500));
    EXPECT_EQ(engine_->Length(), 750);
    EXPECT_EQ(engine_->Position(), 750);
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
        engine_->SetRate(rate);
        EXPECT_EQ(engine_->Rate(), rate);
        for (const auto& clip : clips) {
            SCOPED_TRACE(testing::Message() << clip.name << " at " << rate);
            Open(WavOf(clip.samples));
            EXPECT_EQ(engine_->Length(), std::ssize(clip.samples) / 8) << "in the recording's time";
            sink_->heard.clear();
            engine_->Play();
            ASSERT_TRUE(PlayToTheEnd(static_cast<int>(1000 + std::ssize(clip.samples) / 8 / rate)));
            EXPECT_EQ(engine_->Position(), engine_->Length()) << "ends at the recording's end";
            const std::vector<std::int16_t> played = Sounding(sink_->heard);
            EXPECT_NEAR(static_cast<double>(played.size()) * rate / static_cast<double>(clip.samples.size()), 1.0,
                        0.03);
            if (&clip.samples == &tone)
                EXPECT_NEAR(sound_measures::MedianPitch(played) / 220.0, 1.0, 0.02);
            else
                EXPECT_NEAR(sound_measures::AlignedPitchRatio(clip.samples, played, rate), 1.0, 0.02);
        }
    }
}

TEST_F(PlaybackEngineTest, ASpeedChangedDuringPlayKeepsTheStreamAndThePositionInTheRecordingsTime) {
    Open(WavOf(Ramp(24000)));  // 3 s
    engine_->SetRate(9.0);
    EXPECT_EQ(engine_->Rate(), 3.0) << "clamped";
    engine_->SetRate(0.1);
    EXPECT_EQ(engine_->Rate(), 0.5) << "clamped";
    engine_->SetRate(1.0);
    engine_->Play();
    Advance(500);
    engine_->SetRate(2.0);
    EXPECT_EQ(engine_->Position(), 500) << "a change does not move the position";
    Advance(500);
    // The sink's 100 ms lead was made at the old speed; the rest of the half second is heard at two
    // seconds of the recording a second.
    EXPECT_NEAR(engine_->Position(), 500 + 100 + 2 * 400, 15);
    engine_->Seek(2000);
    EXPECT_EQ(engine_->Position(), 2000) << "plays on from the sought place";
    ASSERT_TRUE(PlayToTheEnd(1000));
    EXPECT_EQ(engine_->Position(), 3000);
    EXPECT_EQ(sink_->starts, 1);
}

TEST_F(PlaybackEngineTest, ASpeedChangeNeitherLosesNorRepeatsASample) {
    Open(WavOf(Ramp(32000)));  // 4 s (the ramp stays within 16 bits)
    engine_->Play();
    Advance(1000);
    engine_->SetRate(2.0);
    qint64 last = engine_->Position();
    for (int ms = 0; ms < 1000; ms += 20) {
        Advance(20);
        const qint64 now = engine_->Position();
        EXPECT_GE(now, last) << "the position never goes back";
        EXPECT_LE(now - last, 2 * 20 + 2) << "nor jumps";
        last = now;
    }
    engine_->SetRate(1.0);
    ASSERT_TRUE(PlayToTheEnd(5000));
    EXPECT_EQ(sink_->flushes, 0) << "the stream went on";
    EXPECT_EQ(sink_->starts, 1);

    // The ramp as it was before the change, then the stretched part, then the ramp again to the end.
    const std::vector<std::int16_t>& heard = sink_->heard;
    const std::size_t before = RampAtFront(heard, 1);
    EXPECT_GE(before, 8000u + 800u) << "all that was heard or queued before the change, at the old speed";
    std::size_t after = 0;
    while (after < heard.size() && heard[heard.size() - 1 - after] == 32000 - static_cast<int>(after))
        ++after;
    ASSERT_LT(before + after, heard.size());
    const double stretchedInput = 32000.0 - static_cast<double>(before + after);
    const double stretchedOutput = static_cast<double>(heard.size() - before - after);
    EXPECT_NEAR(stretchedOutput * 2.0 / stretchedInput, 1.0, 0.02) << "the middle is the rest of the input at 2x";
}

TEST_F(PlaybackEngineTest, ALostSinkIsSaidOnceAndPlayGoesOnFromWhereTheSoundStopped) {
    const struct {
        SinkProblem::Kind kind;
        const char* says;
    } cases[] = {{SinkProblem::Kind::ServerGone, "the sound server went away"},
                 {SinkProblem::Kind::StreamFailed, "stopped unexpectedly"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        Open(WavOf(Ramp(32000)));  // 4 s
        QSignalSpy problems(engine_.get(), &PlaybackEngine::SoundProblem);
        QSignalSpy restored(engine_.get(), &PlaybackEngine::SoundRestored);
        sink_->heard.clear();
        engine_->Play();
        Advance(800);
        sink_->Lose(c.kind);
        Settle();
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0][0].toString().contains(QLatin1String(c.says))) << problems[0][0].toString().toStdString();
        Advance(3000);
        EXPECT_EQ(engine_->Position(), 800) << "held where the sound stopped";
        EXPECT_EQ(engine_->state(), State::Playing) << "waiting to go on";
        EXPECT_TRUE(restored.isEmpty());

        sink_->Restore();
        Settle();
        EXPECT_EQ(restored.size(), 1);
        ASSERT_TRUE(PlayToTheEnd(4000));
        EXPECT_EQ(sink_->heard, Ramp(32000)) << "on from where it stopped: nothing lost or repeated";
        EXPECT_EQ(problems.size(), 1);
    }
}

TEST_F(PlaybackEngineTest, ASinkThatCannotStartMakesPlaySayWhyAndStayWhereItWas) {
    const struct {
        SinkProblem problem;
        const char* says;
    } cases[] = {{{SinkProblem::Kind::NoServer, 0}, "the sound server is not running"},
                 {{SinkProblem::Kind::NoAnswer, 0}, "does not answer"},
                 {{SinkProblem::Kind::Refused, 7}, "refused the sound output (error 7)"}};
    Open(WavOf(Ramp(8000)));
    engine_->Seek(300);
    for (const auto& c : cases) {
        QSignalSpy problems(engine_.get(), &PlaybackEngine::SoundProblem);
        sink_->refuse = c.problem;
        engine_->Play();
        Settle();
        EXPECT_EQ(engine_->state(), State::Stopped);
        EXPECT_EQ(engine_->Position(), 300);
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0][0].toString().contains(QLatin1String(c.says))) << problems[0][0].toString().toStdString();
    }
    sink_->refuse.reset();
    engine_->Play();
    EXPECT_EQ(engine_->state(), State::Playing);
    ASSERT_TRUE(PlayToTheEnd(1000));
    EXPECT_EQ(sink_->heard, Ramp(8000 - 2400, 2401));
}

TEST_F(PlaybackEngineTest, TheWindowReadsThePositionWithoutWaitingForTheSinksThread) {
    Open(WavOf(Ramp(16000)));
    engine_->Play();
    Advance(300);
    // The sink's thread holds its lock, as while it asks the engine for samples.
    std::promise<void> held;
    std::promise<void> release;
    std::thread sinkThread([&] {
        sink_->Lock();
        held.set_value();
        release.get_future().wait();
        sink_->Unlock();
    });
    held.get_future().wait();
    EXPECT_EQ(engine_->Position(), 300);
    EXPECT_EQ(engine_->Length(), 2000);
    EXPECT_EQ(engine_->state(), State::Playing);
    EXPECT_EQ(engine_->Rate(), 1.0);
    release.set_value();
    sinkThread.join();
}


// ---- what a reviewer asks of the engine: skip silence, automatic volume, rewind on resume, A-B loop ----

std::vector<std::int16_t> SpeechSample() {
    QFile file(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT.pcm"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

std::shared_ptr<RecordingAnalysis> Analysed(const std::vector<std::int16_t>& samples) {
    auto analysis = std::make_shared<RecordingAnalysis>();
    analysis->Feed(samples);
    analysis->Finish();
    return analysis;
}

TEST_F(PlaybackEngineTest, SkipSilencePlaysEachLongSilenceAsItsEdgesAndEverySpeechSampleInOrder) {
    const std::vector<std::int16_t> speech = SpeechSample();
    ASSERT_FALSE(speech.empty());
    const auto recording = Joined(Joined(speech, std::vector<std::int16_t>(8 * 8000, 0)), speech);
    const auto analysis = Analysed(recording);
    // What should be heard: the recording less the middle of every silence over 1 s, and for each
    // sample heard, its place in the recording.
    std::vector<std::int64_t> origin;
    std::vector<std::pair<std::int64_t, std::int64_t>> cut;  // [begin, end) not heard
    std::int64_t silenceFrom = 0;
    for (const SpeechSegment& segment : analysis->Segments()) {
        if (segment.beginSample - silenceFrom > 8000)
            cut.push_back({silenceFrom + 1200, segment.beginSample - 1200});
        silenceFrom = segment.endSample;
    }
    if (std::ssize(recording) - silenceFrom > 8000)
        cut.push_back({silenceFrom + 1200, std::ssize(recording) - 1200});
    for (std::int64_t i = 0, c = 0; i < std::ssize(recording); ++i) {
        while (c < std::ssize(cut) && i >= cut[static_cast<std::size_t>(c)].second)
            ++c;
        if (c < std::ssize(cut) && i >= cut[static_cast<std::size_t>(c)].first)
            continue;
        origin.push_back(i);
    }
    ASSERT_LE(std::ssize(origin), std::ssize(recording) - 8 * 8000 + 2400) << "the 8 s silence is skipped";

    const struct {
        double rate;
    } cases[] = {{1.0}, {2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        sink_->heard.clear();
        Open(WavOf(recording));
        engine_->SetSpeechMap(analysis);
        engine_->SetSkipSilence(true);
        engine_->SetRate(c.rate);
        engine_->Play();
        int playedMs = 0;
        qint64 last = 0;
        for (; playedMs < 40'000 && engine_->state() == State::Playing; playedMs += 50) {
            Advance(50);
            const qint64 now = engine_->Position();
            EXPECT_GE(now, last) << "at " << playedMs << " ms";
            last = now;
            if (c.rate == 1.0 && engine_->state() == State::Playing && !sink_->heard.empty()) {
                // The place told is the place in the recording of the sample heard.
                const std::int64_t place = origin[std::min(sink_->heard.size(), origin.size()) - 1];
                EXPECT_NEAR(now, place / 8, 30) << "at " << playedMs << " ms";
            }
        }
        EXPECT_EQ(engine_->state(), State::Stopped);
        EXPECT_NEAR(playedMs, static_cast<double>(origin.size()) / 8 / c.rate, 400);
        if (c.rate == 1.0) {
            std::vector<std::int16_t> expected;
            for (std::int64_t i : origin)
                expected.push_back(recording[static_cast<std::size_t>(i)]);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sink_->heard.begin(), sink_->heard.end()))
                << "every sample kept is heard once, in order, with nothing between";
        }
    }

    // A seek into the silence plays it on from there; the next long silence is skipped again.
    sink_->heard.clear();
    engine_->SetRate(1.0);
    const qint64 silenceStart = static_cast<qint64>(speech.size()) / 8;
    engine_->Seek(silenceStart + 2000);
    engine_->Play();
    Advance(5000);
    EXPECT_NEAR(engine_->Position(), silenceStart + 7000, 30);
    EXPECT_TRUE(std::all_of(sink_->heard.begin(), sink_->heard.end(), [](std::int16_t v) { return v == 0; }));
}

TEST_F(PlaybackEngineTest, AutoVolumeBringsAQuietCallToTheTargetWithoutClippingAndLeavesNoSpeechAlone) {
    // Speech with its peaks cut, so that the peak stands less than 18 dB above the loudness.
    std::vector<std::int16_t> speech = SpeechSample();
    for (std::int16_t& v : speech)
        v = static_cast<std::int16_t>(std::clamp<int>(v, -3000, 3000));
    const double lufs = *Analysed(speech)->Summary().integratedLufs;
    auto scaled = [&](double targetLufs) {
        std::vector<std::int16_t> out = speech;
        const double gain = std::pow(10.0, (targetLufs - lufs) / 20);
        for (std::int16_t& v : out)
            v = static_cast<std::int16_t>(std::lround(v * gain));
        return out;
    };
    std::vector<std::int16_t> hiss(8000 * 5);
    for (std::size_t i = 0; i < hiss.size(); ++i)
        hiss[i] = static_cast<std::int16_t>((i * 7919) % 61 - 30);

    const struct {
        const char* what;
        std::vector<std::int16_t> samples;
        bool changed;
    } cases[] = {
        {"20 dB too quiet", scaled(-38), true},
        {"5 dB too loud", scaled(-13), true},
        {"hiss, no speech", hiss, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink_->heard.clear();
        Open(WavOf(c.samples));
        engine_->SetSpeechMap(Analysed(c.samples));
        engine_->SetAutoVolume(true);
        engine_->Play();
        ASSERT_TRUE(PlayToTheEnd(20'000));
        if (!c.changed) {
            EXPECT_EQ(sink_->heard, c.samples);
            continue;
        }
        EXPECT_NEAR(*Analysed(sink_->heard)->Summary().integratedLufs, -18.0, 1.0);
        EXPECT_TRUE(std::none_of(sink_->heard.begin(), sink_->heard.end(),
                                 [](std::int16_t v) { return v == 32767 || v == -32768; }));
    }
}

// A boost at +12 dB and the automatic volume on top keep the true peak of what is heard under
// -1 dBTP, through seeks (the limiter starts afresh at the new place: what follows is the boost of
// the recording from there, as from a fresh start) and speed changes (the limiter works on what is
// heard, after the stretch).
TEST_F(PlaybackEngineTest, ABoostedPlayKeepsItsTruePeakUnderMinusOneDbtpThroughSeeksAndSpeedChanges) {
    const std::vector<std::int16_t> speech = SpeechSample();
    ASSERT_FALSE(speech.empty());
    const std::vector<std::int16_t> recording = Joined(speech, speech);
    auto truePeakDb = [](const std::vector<std::int16_t>& samples) {
        TruePeak peak;
        peak.Feed(samples);
        return 20 * std::log10(peak.Peak());
    };
    Open(WavOf(recording));
    engine_->SetVolume(PlaybackEngine::kMaxVolume);
    const struct {
        const char* what;
        qint64 seekMs;  // -1: none
        double rate;
    } steps[] = {{"from the start", -1, 1.0}, {"sought", 1500, 1.0}, {"at 2x", -1, 2.0},
                 {"sought at 2x", 400, 2.0},  {"at 0.5x", -1, 0.5}, {"sought back at 1x", 2000, 1.0}};
    engine_->Play();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        engine_->SetRate(step.rate);
        if (step.seekMs >= 0)
            engine_->Seek(step.seekMs);
        sink_->heard.clear();
        Advance(700);
        ASSERT_GT(sink_->heard.size(), 5000u);
        EXPECT_LT(truePeakDb(sink_->heard), -1.0);
        if (step.seekMs >= 0 && step.rate == 1.0) {
            std::vector<std::int16_t> expected(recording.begin() + step.seekMs * 8, recording.end());
            ApplyGain(expected, PlaybackEngine::kMaxVolume);
            EXPECT_TRUE(std::equal(sink_->heard.begin(), sink_->heard.end(), expected.begin()));
        }
    }
    // The automatic volume on top (+36 dB at most together) is held the same way.
    std::vector<std::int16_t> quiet = recording;
    for (std::int16_t& v : quiet)
        v = static_cast<std::int16_t>(v / 16);
    Open(WavOf(quiet));
    engine_->SetSpeechMap(Analysed(quiet));
    engine_->SetAutoVolume(true);
    engine_->Play();
    sink_->heard.clear();
    ASSERT_TRUE(PlayToTheEnd(30'000));
    EXPECT_LT(truePeakDb(sink_->heard), -1.0);
    EXPECT_EQ(sink_->heard.size(), quiet.size()) << "every sample once, the limiter's last ones too";
}

// Loud noise that the analysis found plays no louder than -24 dBFS RMS, whatever the volume and the
// automatic volume, also after real speech (the content check reads only a recording's start); the
// calls, tones and silences around it play exactly as they are.
TEST_F(PlaybackEngineTest, TheLevelGuardHoldsLoudNoiseDownAndLeavesEverythingElseAsItIs) {
    const std::vector<std::int16_t> speech = SpeechSample();
    ASSERT_FALSE(speech.empty());
    const std::vector<std::int16_t> noise = test::Decode(RecordingFormat::Ima, test::CraftedIma(120));
    const std::vector<std::int16_t> tone = sound_measures::Tone(1000, 5, 32768 * std::pow(10, -3.0 / 20));
    auto rmsDb = [](std::span<const std::int16_t> samples) {
        double energy = 0;
        for (const std::int16_t v : samples)
            energy += static_cast<double>(v) * v;
        return 10 * std::log10(energy / static_cast<double>(samples.size()) / (32768.0 * 32768.0));
    };
    ASSERT_GT(rmsDb(noise), -6.0) << "the crafted noise is loud";

    const struct {
        const char* what;
        std::vector<std::int16_t> recording;
        double volume;
        bool autoVolume;
    } unguarded[] = {
        {"a call", speech, 1.0, false},
        {"a tone at -3 dBFS", tone, 1.0, false},
        {"silence", std::vector<std::int16_t>(16000, 0), 1.0, false},
        {"a call, automatic volume", speech, 1.0, true},
    };
    for (const auto& c : unguarded) {
        SCOPED_TRACE(c.what);
        sink_->heard.clear();
        Open(WavOf(c.recording));
        engine_->SetSpeechMap(Analysed(c.recording));
        engine_->SetAutoVolume(c.autoVolume);
        engine_->SetVolume(c.volume);
        engine_->Play();
        ASSERT_TRUE(PlayToTheEnd(30'000));
        if (!c.autoVolume)
            EXPECT_EQ(sink_->heard, c.recording);
        else
            EXPECT_GT(rmsDb(sink_->heard), rmsDb(c.recording));
    }

    const std::vector<std::int16_t> recording = Joined(Joined(speech, noise), speech);
    const auto noiseBegin = static_cast<std::ptrdiff_t>(speech.size());
    const auto noiseEnd = noiseBegin + static_cast<std::ptrdiff_t>(noise.size());
    const struct {
        const char* what;
        double volume;
        bool autoVolume;
        double rate;
    } guarded[] = {
        {"at its own level", 1.0, false, 1.0},
        {"at +12 dB", PlaybackEngine::kMaxVolume, false, 1.0},
        {"at +12 dB with the automatic volume", PlaybackEngine::kMaxVolume, true, 1.0},
        {"at 2x", 1.0, false, 2.0},
    };
    for (const auto& c : guarded) {
        SCOPED_TRACE(c.what);
        sink_->heard.clear();
        Open(WavOf(recording));
        engine_->SetSpeechMap(Analysed(recording));
        engine_->SetAutoVolume(c.autoVolume);
        engine_->SetVolume(c.volume);
        engine_->SetRate(c.rate);
        engine_->Play();
        ASSERT_TRUE(PlayToTheEnd(60'000));
        const auto scale = [&](std::ptrdiff_t at) { return static_cast<std::ptrdiff_t>(std::llround(at / c.rate)); };
        const std::span<const std::int16_t> heardNoise =
            std::span(sink_->heard).subspan(scale(noiseBegin), scale(noiseEnd - noiseBegin));
        EXPECT_LT(rmsDb(heardNoise), -23.5);
        // Every 100 ms of it, its first too.
        for (std::size_t at = 0; at + 800 <= heardNoise.size(); at += 800)
            EXPECT_LT(rmsDb(heardNoise.subspan(at, 800)), -21.0) << "at " << at;
        if (c.volume == 1.0 && !c.autoVolume && c.rate == 1.0) {
            // The call before is heard as it is, up to the second in which the noise begins.
            const auto untouched = static_cast<std::size_t>(noiseBegin) / RecordingAnalysis::kNoiseWindowSamples *
                                   RecordingAnalysis::kNoiseWindowSamples;
            EXPECT_TRUE(std::equal(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(untouched) -
                                                          160,
                                   sink_->heard.begin()));
        }
    }
    engine_->SetRate(1.0);
}

// Reduce hiss: what is heard is the denoiser's output for the recording (positions as without it),
// and after a seek, its output for the recording from there, primed with the second before. Off,
// the recording is heard as it is again.
TEST_F(PlaybackEngineTest, ReduceHissPlaysTheDenoisedRecordingFromTheStartAndFromASeek) {
    std::vector<std::int16_t> recording = Joined(std::vector<std::int16_t>(12000, 0), SpeechSample());
    std::mt19937 random(9);
    std::normal_distribution<double> hiss(0, 300);
    for (std::int16_t& v : recording)
        v = static_cast<std::int16_t>(std::clamp<long>(std::lround(v + hiss(random)), -32768, 32767));
    auto denoised = [](std::span<const std::int16_t> samples, std::span<const std::int16_t> lead) {
        Denoiser denoiser;
        denoiser.Start(lead);
        denoiser.Write(samples);
        denoiser.Finish();
        std::vector<std::int16_t> out(samples.size());
        EXPECT_EQ(denoiser.Read(out), samples.size());
        return out;
    };
    EXPECT_FALSE(engine_->Denoise()) << "off at first";
    Open(WavOf(recording));
    engine_->SetDenoise(true);
    engine_->Play();
    Advance(500);
    EXPECT_EQ(engine_->Position(), 500);
    ASSERT_TRUE(PlayToTheEnd(30'000));
    EXPECT_EQ(sink_->heard, denoised(recording, {}));

    const std::int64_t seek = 10000;  // 1.25 s
    sink_->heard.clear();
    engine_->Seek(seek / 8);
    engine_->Play();
    ASSERT_TRUE(PlayToTheEnd(30'000));
    const std::span<const std::int16_t> all(recording);
    EXPECT_EQ(sink_->heard, denoised(all.subspan(seek), all.subspan(seek - 8000, 8000)));

    engine_->SetDenoise(false);
    sink_->heard.clear();
    engine_->Seek(0);
    engine_->Play();
    ASSERT_TRUE(PlayToTheEnd(30'000));
    EXPECT_EQ(sink_->heard, recording);
}

TEST_F(PlaybackEngineTest, ResumeGoesOnALittleBeforeThePausedPlaceTheLongerThePauseTheMore) {
    const struct {
        int playedMs;
        int pausedMs;
        int backMs;
    } cases[] = {
        {3000, 2000, 1000}, {3000, 5000, 1000}, {3000, 32500, 2000},
        {3000, 60000, 3000}, {3000, 120000, 3000}, {500, 90000, 500},
    };
    EXPECT_FALSE(engine_->ResumeRewind()) << "off until the window turns it on";
    engine_->SetResumeRewind(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pausedMs);
        Open(WavOf(Ramp(32000)));
        engine_->Play();
        Advance(c.playedMs);
        engine_->Pause();
        Advance(c.pausedMs);
        sink_->heard.clear();
        engine_->Play();
        EXPECT_EQ(engine_->Position(), c.playedMs - c.backMs);
        Advance(100);
        EXPECT_EQ(RampAtFront(sink_->heard, (c.playedMs - c.backMs) * 8 + 1), 800u);
    }
    // A place sought during the pause is where play goes on.
    engine_->Pause();
    engine_->Seek(2500);
    engine_->Play();
    EXPECT_EQ(engine_->Position(), 2500);
}

TEST_F(PlaybackEngineTest, AnABLoopGoesRoundWithoutAGapUntilClearedAndASeekPastItPlaysOn) {
    // Tone steps would do; a ramp tells each sample's place exactly.
    Open(WavOf(Ramp(32000)));
    engine_->SetLoop(1500, 1000);
    ASSERT_TRUE(engine_->Loop());
    EXPECT_EQ(engine_->Loop()->aMs, 1000);
    EXPECT_EQ(engine_->Loop()->bMs, 1500);
    engine_->Play();
    Advance(2500);
    EXPECT_EQ(sink_->heard, Joined(Joined(Ramp(12000), Ramp(4000, 8001)), Ramp(4000, 8001)))
        << "to B, then twice from A, without a sample lost or added";
    EXPECT_EQ(engine_->Position(), 1000) << "B heard is A again";

    // Past B the loop stays but play goes on to the end.
    engine_->Seek(3000);
    sink_->heard.clear();
    ASSERT_TRUE(PlayToTheEnd(2000));
    EXPECT_EQ(sink_->heard, Ramp(8000, 24001));
    ASSERT_TRUE(engine_->Loop());

    // Before A it loops once B is reached; cleared, it plays on.
    engine_->Seek(500);
    engine_->Play();
    sink_->heard.clear();
    Advance(1500);
    EXPECT_EQ(sink_->heard, Joined(Ramp(8000, 4001), Ramp(4000, 8001)));
    engine_->ClearLoop();
    EXPECT_FALSE(engine_->Loop());
    ASSERT_TRUE(PlayToTheEnd(4000));
    EXPECT_EQ(engine_->Position(), 4000);
}

TEST_F(PlaybackEngineTest, BPressedWhereItIsHeardGoesBackToAAtOnce) {
    Open(WavOf(Ramp(32000)));
    engine_->Play();
    Advance(1500);
    // B as a key press gives it: the place heard a moment ago, which the sound has passed since.
    engine_->SetLoop(500, engine_->Position() - 20);
    ASSERT_TRUE(engine_->Loop());
    sink_->heard.clear();
    Advance(100);
    ASSERT_FALSE(sink_->heard.empty());
    EXPECT_EQ(sink_->heard.front(), Ramp(1, 4001).front()) << "A is heard next";
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
