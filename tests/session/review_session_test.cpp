// The review session on a sink whose clock the test moves (tests/player/test_sink.h): recordings
// really converted, played, resumed, looped, marked and followed by the next, with no sound server
// and no widget. The samples the sink heard say exactly what a reviewer would have heard.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/recording_analysis.h"
#include "decode/ima_adpcm.h"
#include "session/list_figures.h"
#include "session/review_session.h"
#include "tests/player/player_test_support.h"
#include "tests/player/test_sink.h"

namespace recplay {
namespace {

using State = ReviewSession::State;
using test::TestSink;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Sample(const char* name) {
    return QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(name);
}

std::vector<std::int16_t> Samples(const QByteArray& pcm) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(pcm.size() / 2));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

double Rms(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

class ReviewSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        session_ = MakeSession();
    }

    // A session on the test's own files; a second one made later finds what the first kept.
    std::unique_ptr<ReviewSession> MakeSession(std::string marksDatabase = {}) {
        auto sink = std::make_unique<TestSink>();
        sink_ = sink.get();
        ReviewSession::Places places;
        places.marksDatabase =
            marksDatabase.empty() ? Bytes(dir_.filePath(QStringLiteral("marks.sqlite"))) : std::move(marksDatabase);
        places.settingsFile = dir_.filePath(QStringLiteral("recplay.conf"));
        places.temporaryFolder = Bytes(dir_.path()) + '/';
        auto session = std::make_unique<ReviewSession>(std::move(sink), std::move(places));
        // Exact samples to compare: no gain unless a test asks for it.
        session->SetAutoVolume(false);
        return session;
    }

    // A recording of the test's own, holding `bytes`.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        test::WriteFile(path, bytes);
        return path;
    }
    QString Copy(const char* sample, const QString& name, int times = 1) {
        return Write(name, ReadAll(Sample(sample)).repeated(times));
    }

    // Opens `path` and waits until it plays and its conversion has ended, so that the sink's clock
    // can be moved without outrunning the converted file.
    ::testing::AssertionResult Play(const QString& path) {
        session_->Open(Bytes(path));
        if (!QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000))
            return ::testing::AssertionFailure() << "did not play " << path.toStdString();
        if (!QTest::qWaitFor([&] { return !session_->Converting(); }, 20000))
            return ::testing::AssertionFailure() << "still converting " << path.toStdString();
        if (!QTest::qWaitFor([&] { return session_->MarksLoaded(); }, 20000))
            return ::testing::AssertionFailure() << "marks not read " << path.toStdString();
        return ::testing::AssertionSuccess();
    }

    static void Settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Moves the sink's clock, then lets the news arrive.
    void Advance(int milliseconds) {
        sink_->Advance(milliseconds);
        Settle();
    }

    // Plays on until the play ends; the milliseconds that took, or -1 after `mostMs`.
    int PlayToTheEnd(int mostMs) {
        int ms = 0;
        for (; ms < mostMs && session_->state() == State::Playing; ms += 50)
            Advance(50);
        return session_->state() == State::Stopped ? ms : -1;
    }

    QTemporaryDir dir_;
    TestSink* sink_ = nullptr;
    std::unique_ptr<ReviewSession> session_;
};

TEST_F(ReviewSessionTest, ARecordingIsConvertedAndPlayedSampleForSampleAndEachChangeIsTold) {
    const QString path = Copy("0001.DAT", QStringLiteral("0001.DAT"));
    const std::vector<std::int16_t> expected = Samples(ReadAll(Sample("0001.DAT.pcm")));
    QSignalSpy recordings(session_.get(), &ReviewSession::RecordingChanged);
    QSignalSpy lengths(session_.get(), &ReviewSession::LengthChanged);
    QSignalSpy speech(session_.get(), &ReviewSession::SpeechFound);
    ASSERT_TRUE(Play(path));
    EXPECT_EQ(session_->Recording(), Bytes(path));
    ASSERT_EQ(recordings.size(), 1);
    EXPECT_EQ(recordings[0][0].toString(), path);
    ASSERT_FALSE(lengths.isEmpty());
    EXPECT_EQ(lengths.last()[0].toLongLong(), std::ssize(expected) / 8);
    EXPECT_EQ(session_->Length(), std::ssize(expected) / 8);

    Advance(2000);
    EXPECT_EQ(session_->Position(), 2000);
    ASSERT_GE(sink_->heard.size(), 16000u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 16000, sink_->heard.begin()));
    // The talking is found as the conversion goes, and told stretch by stretch.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !speech.isEmpty(); }, 5000));

    session_->PlayOrPause();
    EXPECT_EQ(session_->state(), State::Paused);
    session_->Close();
    EXPECT_EQ(session_->state(), State::Closed);
    EXPECT_TRUE(session_->Recording().empty());
    EXPECT_EQ(recordings.last()[0].toString(), QString());
}

TEST_F(ReviewSessionTest, WhatCannotBePlayedIsAProblemAndNothingIsLeftOpen) {
    QSignalSpy problems(session_.get(), &ReviewSession::Problem);
    QSignalSpy doubtful(session_.get(), &ReviewSession::Doubtful);
    struct Case {
        const char* what;
        QString path;
        SessionProblem::Kind kind;
    };
    const Case cases[] = {
        {"empty", Write(QStringLiteral("empty.DAT"), {}), SessionProblem::Kind::NoAudio},
        {"shorter than a frame", Write(QStringLiteral("short.DAT"), QByteArray(20, '\xd5')),
         SessionProblem::Kind::NoAudio},
        {"missing", dir_.filePath(QStringLiteral("gone.DAT")), SessionProblem::Kind::CannotPlay},
    };
    for (const Case& c : cases) {
        problems.clear();
        session_->Open(Bytes(c.path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 10000)) << c.what;
        const auto problem = problems[0][0].value<SessionProblem>();
        EXPECT_EQ(problem.kind, c.kind) << c.what;
        EXPECT_EQ(problem.recording, Bytes(c.path)) << c.what;
        if (c.kind == SessionProblem::Kind::CannotPlay) {
            EXPECT_EQ(problem.error.path, Bytes(c.path)) << c.what;
        }
        EXPECT_FALSE(session_->IsOpen()) << c.what;
        EXPECT_FALSE(session_->Converting()) << c.what;
        EXPECT_TRUE(session_->Recording().empty()) << c.what;
    }
    EXPECT_TRUE(doubtful.isEmpty());

    // Bytes unlike the name's encoding are asked about first, and played only when asked again.
    QByteArray noise(64 * 1024, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const QString noisy = Write(QStringLiteral("V-noise.DAT"), noise);
    problems.clear();
    session_->Open(Bytes(noisy));
    ASSERT_TRUE(doubtful.wait(10000));
    ASSERT_EQ(doubtful.size(), 1);
    EXPECT_EQ(doubtful[0][0].toString(), noisy);
    EXPECT_FALSE(session_->Converting());
    session_->Open(Bytes(noisy), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000));
    EXPECT_TRUE(problems.isEmpty());

    // With no sound output, play stays where it was and says why.
    session_->Stop();
    sink_->refuse = SinkProblem{SinkProblem::Kind::NoServer, 0};
    session_->Play();
    Settle();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0][0].value<SessionProblem>().kind, SessionProblem::Kind::Sound);
    EXPECT_NE(session_->state(), State::Playing);
}

TEST_F(ReviewSessionTest, ACallLeftPartWayStartsALittleBeforeWhereItWasLeftAndOnlyThen) {
    const QString call = Copy("0001.DAT", QStringLiteral("long.DAT"), 5);  // a minute
    QSignalSpy resumed(session_.get(), &ReviewSession::Resumed);
    ASSERT_TRUE(Play(call));
    Advance(30000);
    session_->Close();  // the place is kept on leaving

    ASSERT_TRUE(Play(call));
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed[0][0].toLongLong(), 30000);
    EXPECT_EQ(session_->Position(), 28000) << "2 s before, so that the sentence starts again";

    // Left near the end: forgotten.
    session_->Seek(session_->Length() - 5000);
    Advance(1000);
    session_->Close();
    ASSERT_TRUE(Play(call));
    EXPECT_EQ(resumed.size(), 1);
    EXPECT_LT(session_->Position(), 1000);

    // The switch off: every recording starts at its start, though its place is still kept.
    session_->SetResumeWhereLeft(false);
    Advance(20000);
    session_->Close();
    ASSERT_TRUE(Play(call));
    EXPECT_EQ(resumed.size(), 1);
    EXPECT_LT(session_->Position(), 1000);
    session_->Seek(20000);
    Advance(500);
    session_->Close();
    session_->SetResumeWhereLeft(true);
    ASSERT_TRUE(Play(call));
    ASSERT_EQ(resumed.size(), 2);
    EXPECT_EQ(resumed[1][0].toLongLong(), 20500);

    // Opened and left again before the place it was left at is heard: that place stays, rather than
    // drifting back by the lead at every short visit.
    Advance(500);
    session_->Close();
    ASSERT_TRUE(Play(call));
    ASSERT_EQ(resumed.size(), 3);
    EXPECT_EQ(resumed[2][0].toLongLong(), 20500);
    // Once it has been passed, or the reviewer went elsewhere, what was heard is kept.
    Advance(3000);
    session_->Close();
    ASSERT_TRUE(Play(call));
    ASSERT_EQ(resumed.size(), 4);
    // What was heard: 3 s from 2 s before, less the first step of the sink's clock when play began
    // before the conversion had reached that place (the sink then hears a moment of nothing).
    EXPECT_GE(resumed[3][0].toLongLong(), 21495);
    EXPECT_LE(resumed[3][0].toLongLong(), 21500);
    session_->Seek(15000);
    session_->Close();
    ASSERT_TRUE(Play(call));
    ASSERT_EQ(resumed.size(), 5);
    EXPECT_EQ(resumed[4][0].toLongLong(), 15000);
}

TEST_F(ReviewSessionTest, PlayAfterAPauseGoesOnABitBeforeOnlyWhileRewindOnResumeIsOn) {
    const QString call = Copy("P-0003.DAT", QStringLiteral("P-call.DAT"));
    EXPECT_TRUE(session_->RewindOnResume()) << "on at first";
    ASSERT_TRUE(Play(call));
    Advance(5000);
    session_->Pause();
    Advance(2000);
    session_->Play();
    EXPECT_EQ(session_->Position(), 4000);

    session_->SetRewindOnResume(false);
    session_->Pause();
    Advance(2000);
    session_->Play();
    EXPECT_EQ(session_->Position(), 4000);
}

TEST_F(ReviewSessionTest, TheABLoopGoesRoundAndSaysEachStep) {
    const QString call = Copy("P-0003.DAT", QStringLiteral("P-call.DAT"));
    QSignalSpy events(session_.get(), &ReviewSession::LoopChanged);
    const auto last = [&] { return events.last()[0].value<ReviewSession::LoopEvent>(); };
    session_->LoopKey(true);  // nothing open: nothing
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(Play(call));
    Advance(1000);
    session_->LoopKey(false);
    EXPECT_EQ(last(), ReviewSession::LoopEvent::NeedsStart);
    session_->LoopKey(true);
    EXPECT_EQ(last(), ReviewSession::LoopEvent::StartSet);
    EXPECT_EQ(session_->LoopStart(), 1000);
    Advance(100);
    session_->LoopKey(false);
    EXPECT_EQ(last(), ReviewSession::LoopEvent::TooShort);
    Advance(1900);
    session_->LoopKey(false);
    EXPECT_EQ(last(), ReviewSession::LoopEvent::Set);
    ASSERT_TRUE(session_->Loop());
    EXPECT_EQ(session_->Loop()->aMs, 1000);
    EXPECT_EQ(session_->Loop()->bMs, 3000);
    for (int round = 0; round < 10; ++round) {
        Advance(700);
        EXPECT_GE(session_->Position(), 1000);
        EXPECT_LT(session_->Position(), 3000);
    }
    session_->LoopKey(true);
    EXPECT_EQ(last(), ReviewSession::LoopEvent::Cleared);
    EXPECT_FALSE(session_->Loop());
    Advance(3000);
    EXPECT_GE(session_->Position(), 3000) << "plays on past B";

    // Another recording starts without the loop.
    session_->LoopKey(true);
    ASSERT_TRUE(Play(Copy("0001.DAT", QStringLiteral("0001.DAT"))));
    EXPECT_FALSE(session_->LoopStart());
    EXPECT_FALSE(session_->Loop());
}

// "V-" speech, 8 s of silence (all-zero blocks decode to zero samples), the same speech again.
TEST_F(ReviewSessionTest, SkipSilencePlaysALongSilenceShortAndEverySpeechSampleInOrder) {
    constexpr int kSilentBlocks = 127;  // just over 8 s
    const QByteArray blocks = ReadAll(Sample("V-0002.DAT"));
    const std::vector<std::int16_t> once = Samples(ReadAll(Sample("V-0002.DAT.pcm")));
    const QString call = Write(QStringLiteral("V-call.DAT"),
                               blocks + QByteArray(kSilentBlocks * static_cast<int>(kImaBlockBytes), '\0') + blocks);
    std::vector<std::int16_t> samples = once;
    samples.insert(samples.end(), kSilentBlocks * kImaSamplesPerBlock, 0);
    samples.insert(samples.end(), once.begin(), once.end());

    session_->SetSkipSilence(true);
    ASSERT_TRUE(Play(call));
    const int took = PlayToTheEnd(60000);
    ASSERT_GE(took, 0);
    EXPECT_LT(took, static_cast<int>(std::ssize(samples) / 8) - 6000);
    EXPECT_EQ(session_->Position(), session_->Length());

    RecordingAnalysis analysis;
    analysis.Feed(samples);
    analysis.Finish();
    const std::vector<SpeechSegment> segments = analysis.Segments();
    ASSERT_GE(segments.size(), 2u);
    auto from = sink_->heard.begin();
    for (const SpeechSegment& segment : segments) {
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(segment.beginSample);
        const auto end = samples.begin() + static_cast<std::ptrdiff_t>(segment.endSample);
        const auto found = std::search(from, sink_->heard.end(), begin, end);
        ASSERT_NE(found, sink_->heard.end()) << "speech at sample " << segment.beginSample << " not heard whole";
        from = found + (end - begin);
    }
}

TEST_F(ReviewSessionTest, TheAutomaticVolumeRaisesAQuietCallTowardsTheTarget) {
    // The GSM sample measures about -21.7 LUFS: raised by about 3.7 dB.
    const QString call = Copy("0001.DAT", QStringLiteral("0001.DAT"));
    ASSERT_TRUE(Play(call));
    Advance(6000);
    const std::vector<std::int16_t> plain = sink_->heard;
    session_->Close();
    sink_->heard.clear();

    session_->SetAutoVolume(true);
    ASSERT_TRUE(Play(call));
    Advance(6000);
    ASSERT_GE(plain.size(), 48000u);
    ASSERT_GE(sink_->heard.size(), 48000u);
    const double raisedDb = 20 * std::log10(Rms(sink_->heard, 16000, 48000) / Rms(plain, 16000, 48000));
    EXPECT_GT(raisedDb, 2.5);
    EXPECT_LT(raisedDb, 5.0);
}

TEST_F(ReviewSessionTest, NextAndPreviousFollowTheCallersOrderAndPlayNextGoesOnAtTheEnd) {
    const std::vector<std::string> order = {Bytes(Copy("P-0003.DAT", QStringLiteral("P-a.DAT"))),
                                            Bytes(Copy("V-0002.DAT", QStringLiteral("V-b.DAT"))),
                                            Bytes(Copy("0001.DAT", QStringLiteral("c.DAT")))};
    session_->SetNeighbours([&](const std::string& from, int rows) -> std::string {
        const auto at = std::find(order.begin(), order.end(), from);
        const std::ptrdiff_t row = (at == order.end() ? -1 : at - order.begin()) + rows;
        return row >= 0 && row < std::ssize(order) ? order[static_cast<std::size_t>(row)] : std::string();
    });
    const auto opened = [&](const std::string& path) {
        return QTest::qWaitFor([&] { return session_->Recording() == path && session_->Checking().empty(); }, 10000);
    };
    EXPECT_TRUE(session_->OpenNeighbour(1)) << "nothing open: the first";
    EXPECT_TRUE(opened(order[0]));
    EXPECT_FALSE(session_->HasNeighbour(-1));
    EXPECT_TRUE(session_->OpenNeighbour(1));
    EXPECT_TRUE(session_->OpenNeighbour(1)) << "counted from the one being opened";
    EXPECT_TRUE(opened(order[2]));
    EXPECT_FALSE(session_->OpenNeighbour(1));
    EXPECT_TRUE(opened(order[2])) << "past the end: stays";
    EXPECT_TRUE(session_->OpenNeighbour(-1));
    EXPECT_TRUE(opened(order[1]));

    // Played to its end with "play next" on, the next one follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session_->Converting(); }, 10000));
    session_->SetPlayNext(true);
    session_->Seek(session_->Length() - 300);
    for (int ms = 0; ms < 2000 && session_->Recording() != order[2]; ms += 50)
        Advance(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->Recording() == order[2]; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000));

    // Not when it was only stopped, nor with "play next" off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session_->Converting(); }, 10000));
    session_->Stop();
    Settle();
    EXPECT_EQ(session_->Recording(), order[2]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session_->Converting(); }, 10000));
    session_->SetPlayNext(false);
    session_->Seek(session_->Length() - 300);
    session_->Play();
    ASSERT_GE(PlayToTheEnd(2000), 0);
    Settle();
    EXPECT_EQ(session_->Recording(), order[2]);
    EXPECT_EQ(session_->state(), State::Stopped);
}

TEST_F(ReviewSessionTest, MarksArePutWhereHeardNotedDeletedAndKeptAndOneMadeAsACallOpensIsThatCalls) {
    const QString a = Copy("P-0003.DAT", QStringLiteral("P-a.DAT"));
    const QString b = Copy("V-0002.DAT", QStringLiteral("V-b.DAT"));
    QSignalSpy changed(session_.get(), &ReviewSession::MarksChanged);
    EXPECT_FALSE(session_->AddMark()) << "no recording";
    ASSERT_TRUE(Play(a));
    Advance(3000);
    const std::optional<std::int64_t> first = session_->AddMark();
    ASSERT_TRUE(first);
    EXPECT_EQ(changed.last()[0].toLongLong(), *first);
    session_->SetNote(*first, "客户要求退款");
    Advance(500);
    const std::optional<std::int64_t> second = session_->AddMark();
    ASSERT_TRUE(second);
    session_->SetNote(*second, "second");
    Advance(500);
    const std::optional<std::int64_t> third = session_->AddMark();
    ASSERT_TRUE(third);
    session_->DeleteMark(*second);
    EXPECT_EQ(changed.last()[0].toLongLong(), *third) << "the next one is shown selected";
    std::vector<Mark> marks = session_->Marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].positionMs, 3000);
    EXPECT_EQ(marks[0].note, "客户要求退款");
    EXPECT_EQ(marks[1].positionMs, 4000);

    // M pressed as the next call starts marks that call, at its start, not the place the last one
    // was heard at.
    std::optional<std::int64_t> onOpening;
    const auto connection = QObject::connect(session_.get(), &ReviewSession::RecordingChanged, [&] {
        EXPECT_TRUE(session_->Opening());
        onOpening = session_->AddMark();
    });
    session_->Open(Bytes(b));
    ASSERT_TRUE(QTest::qWaitFor([&] { return onOpening.has_value(); }, 10000));
    QObject::disconnect(connection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000));
    marks = session_->Marks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].positionMs, 0);

    // Kept: another session finds them.
    session_.reset();
    session_ = MakeSession();
    ASSERT_TRUE(Play(a));
    marks = session_->Marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].note, "客户要求退款");
}

// Spans are made by a key pressed at the start and at the end, or from the A-B loop; a kind
// changes from the marks' menu; all of it is kept. With protect on, a redact span plays as the
// tone, and every other sample as recorded.
TEST_F(ReviewSessionTest, SpansAreMadeKeptAndARedactSpanPlaysAsTheToneWhileProtectIsOn) {
    const QString call = Copy("P-0003.DAT", QStringLiteral("P-call.DAT"));
    EXPECT_FALSE(session_->SpanKey(MarkKind::Redact)) << "no recording";
    ASSERT_TRUE(Play(call));
    Advance(1000);
    EXPECT_FALSE(session_->SpanKey(MarkKind::Redact));
    EXPECT_EQ(session_->SpanStart(), 1000);
    Advance(500);
    const std::optional<std::int64_t> redact = session_->SpanKey(MarkKind::Redact);
    ASSERT_TRUE(redact);
    EXPECT_FALSE(session_->SpanStart());
    session_->LoopKey(true);
    Advance(1000);
    session_->LoopKey(false);
    const std::optional<std::int64_t> passage = session_->SpanFromLoop(MarkKind::Plain);
    ASSERT_TRUE(passage);
    session_->ClearLoop();
    EXPECT_FALSE(session_->SpanFromLoop(MarkKind::Plain)) << "no loop";
    const std::optional<std::int64_t> turned = session_->AddSpan(6000, 5000, MarkKind::Plain);
    ASSERT_TRUE(turned);
    session_->SetMarkKind(*turned, MarkKind::Redact);
    EXPECT_FALSE(session_->AddSpan(4000, 4000, MarkKind::Plain)) << "an empty span";
    const auto expectMarks = [](const std::vector<Mark>& marks) {
        ASSERT_EQ(marks.size(), 3u);
        EXPECT_EQ(marks[0].positionMs, 1000);
        EXPECT_EQ(marks[0].endMs, 1500);
        EXPECT_EQ(marks[0].kind, MarkKind::Redact);
        EXPECT_EQ(marks[1].positionMs, 1500);
        EXPECT_EQ(marks[1].endMs, 2500);
        EXPECT_EQ(marks[1].kind, MarkKind::Plain);
        EXPECT_EQ(marks[2].positionMs, 5000);
        EXPECT_EQ(marks[2].endMs, 6000);
        EXPECT_EQ(marks[2].kind, MarkKind::Redact);
    };
    expectMarks(session_->Marks());
    session_->SetProtect(true);

    session_.reset();
    session_ = MakeSession();
    EXPECT_TRUE(session_->Protect()) << "remembered";
    ASSERT_TRUE(Play(call));
    expectMarks(session_->Marks());
    Advance(7000);
    const std::vector<std::int16_t> expected = Samples(ReadAll(Sample("P-0003.DAT.pcm")));
    ASSERT_GE(sink_->heard.size(), 56000u);
    for (std::size_t at = 0; at < 56000; ++at) {
        const bool inSpan = (at >= 8000 && at < 12000) || (at >= 40000 && at < 48000);
        if (!inSpan) {
            ASSERT_EQ(sink_->heard[at], expected[at]) << "at " << at;
            continue;
        }
        const std::size_t k = at - (at < 12000 ? 8000 : 40000);
        const std::size_t left = (at < 12000 ? 12000 : 48000) - 1 - at;
        const auto tone = std::lround(3276.8 * std::sin(M_PI * static_cast<double>(k) / 4));
        if (std::min(k, left) >= kRedactFadeSamples)
            ASSERT_EQ(sink_->heard[at], tone) << "at " << at;
        else
            ASSERT_LE(std::abs(sink_->heard[at]), std::abs(tone)) << "at " << at;
    }
}

TEST_F(ReviewSessionTest, AMarksDatabaseThatCannotBeUsedIsSaidOnceAndPlayGoesOn) {
    const QString damaged = Write(QStringLiteral("damaged.sqlite"), QByteArray(8192, 'x'));
    session_ = MakeSession(Bytes(damaged));
    QSignalSpy problems(session_.get(), &ReviewSession::Problem);
    QSignalSpy mayBeLost(session_.get(), &ReviewSession::MarkMayBeLost);
    ASSERT_TRUE(Play(Copy("P-0003.DAT", QStringLiteral("P-a.DAT"))));
    Advance(1000);
    // M gives a mark all the same, and says that it may not be kept.
    EXPECT_TRUE(session_->AddMark());
    EXPECT_EQ(session_->Marks().size(), 1u);
    EXPECT_EQ(mayBeLost.size(), 1);
    session_->SyncMarks();  // whatever the worker says of the failed write has arrived
    ASSERT_EQ(problems.size(), 1) << "said once";
    EXPECT_EQ(problems[0][0].value<SessionProblem>().kind, SessionProblem::Kind::Marks);
    EXPECT_EQ(problems[0][0].value<SessionProblem>().marksKind, MarksErrorKind::NotADatabase);
    EXPECT_EQ(session_->state(), State::Playing);
    EXPECT_EQ(ReadAll(damaged), QByteArray(8192, 'x')) << "never written";
}

// Another program holds the database (a backup, sqlite3 reading it): marks, notes and the place are
// kept in memory, said once, and written in order once it frees; nothing is turned off.
TEST_F(ReviewSessionTest, ABusyMarksDatabaseIsWaitedForAndEverythingIsWrittenOnceItFrees) {
    const QString call = Copy("0001.DAT", QStringLiteral("long.DAT"), 5);
    ASSERT_TRUE(Play(call));  // the database exists now
    const std::string database = Bytes(dir_.filePath(QStringLiteral("marks.sqlite")));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QSignalSpy busy(session_.get(), &ReviewSession::MarksBusy);
    QSignalSpy problems(session_.get(), &ReviewSession::Problem);

    Advance(15000);
    const std::optional<std::int64_t> id = session_->AddMark();
    ASSERT_TRUE(id);
    const std::string note = "客户说卡号是……（不记下来）" + std::string(300, 'x');
    session_->SetNote(*id, note);
    session_->Pause();  // the place, kept
    ASSERT_TRUE(busy.wait(5000));
    EXPECT_TRUE(busy.last()[0].toBool());
    EXPECT_TRUE(session_->MarksWaiting());
    ASSERT_EQ(session_->Marks().size(), 1u);
    EXPECT_EQ(session_->Marks()[0].note, note);
    EXPECT_TRUE(session_->AddMark()) << "M still gives a mark";

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session_->MarksWaiting(); }, 10000));
    EXPECT_TRUE(problems.isEmpty());

    session_.reset();
    session_ = MakeSession();
    QSignalSpy resumed(session_.get(), &ReviewSession::Resumed);
    ASSERT_TRUE(Play(call));
    const std::vector<Mark> marks = session_->Marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].note, note);
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed[0][0].toLongLong(), 15000);
}

TEST_F(ReviewSessionTest, ADeletedMarkCanBePutBack) {
    ASSERT_TRUE(Play(Copy("P-0003.DAT", QStringLiteral("P-a.DAT"))));
    Advance(2000);
    const std::optional<std::int64_t> id = session_->AddMark();
    ASSERT_TRUE(id);
    session_->SetNote(*id, "greeting");
    EXPECT_FALSE(session_->CanUndoDelete());
    QSignalSpy deleted(session_.get(), &ReviewSession::MarkDeleted);
    session_->DeleteMark(*id);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_TRUE(session_->Marks().empty());
    ASSERT_TRUE(session_->UndoDelete());
    ASSERT_EQ(session_->Marks().size(), 1u);
    EXPECT_EQ(session_->Marks()[0].positionMs, 2000);
    EXPECT_EQ(session_->Marks()[0].note, "greeting");
    EXPECT_FALSE(session_->UndoDelete()) << "once";

    session_.reset();
    session_ = MakeSession();
    ASSERT_TRUE(Play(dir_.filePath(QStringLiteral("P-a.DAT"))));
    ASSERT_EQ(session_->Marks().size(), 1u);
    EXPECT_EQ(session_->Marks()[0].note, "greeting");
}

TEST_F(ReviewSessionTest, SettingsAreKeptWithinTheirRangesRememberedAndWrittenOnceForAFloodOfChanges) {
    session_->SetSpeed(1.6);
    EXPECT_EQ(session_->Speed(), 1.5);
    session_->SetSpeed(7);
    EXPECT_EQ(session_->Speed(), ReviewSession::kMaxSpeed);
    session_->SetSpeed(std::nan(""));
    EXPECT_EQ(session_->Speed(), 1.0);
    session_->SetSpeed(1.25);
    session_->SetVolumeStep(99);
    EXPECT_EQ(session_->VolumeStep(), ReviewSession::kMaxVolumeStep);
    const int writesBefore = session_->Settings().Writes();
    for (int i = 0; i < 300; ++i)
        session_->SetVolumeStep(20 + i % 20);
    session_->SetSkipSilence(true);
    session_->SetAutoVolume(true);
    session_->SetPlayNext(true);
    session_->SetResumeWhereLeft(false);
    session_->SetRewindOnResume(false);
    session_->SetDenoise(true);
    EXPECT_EQ(session_->Settings().Writes(), writesBefore) << "written later, at once";
    // One write for them all, once they have settled (and no second one after it).
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->Settings().Writes() > writesBefore; }, 5000));
    QTest::qWait(ReviewSettings::kWriteDelayMs * 2);  // the scenario: nothing more is written meanwhile
    EXPECT_EQ(session_->Settings().Writes(), writesBefore + 1);

    session_.reset();
    EXPECT_TRUE(ReviewSettings(dir_.filePath(QStringLiteral("recplay.conf"))).AutoVolume());
    session_ = MakeSession();
    EXPECT_EQ(session_->Speed(), 1.25);
    EXPECT_EQ(session_->VolumeStep(), 39);
    EXPECT_TRUE(session_->SkipSilence());
    EXPECT_TRUE(session_->PlayNext());
    EXPECT_FALSE(session_->ResumeWhereLeft());
    EXPECT_FALSE(session_->RewindOnResume());
    EXPECT_TRUE(session_->Denoise());
    EXPECT_EQ(ReviewSession::StepOfVolume(ReviewSession::VolumeOfStep(30)), 30);
    EXPECT_EQ(ReviewSession::StepOfVolume(0), 0);
    EXPECT_EQ(ReviewSession::StepOfVolume(1e-9), 1) << "audible never rounds to silent";
    EXPECT_EQ(ReviewSession::StepOfVolume(1e9), ReviewSession::kMaxVolumeStep);
}

// A recording on a file system that stalls (a FUSE mount whose process is stopped, as a hung network
// share behaves) holds neither the caller nor the next recording: looking at its bytes and
// converting it wait on threads of their own, and the reviewer opens another meanwhile.
TEST_F(ReviewSessionTest, AStalledFileSystemHoldsNeitherTheCallerNorTheNextRecording) {
    const QString image = dir_.filePath(QStringLiteral("fat.img"));
    const QString mount = dir_.filePath(QStringLiteral("share"));
    const QString big = Copy("0001.DAT", QStringLiteral("big.DAT"), 1000);  // 20 MB: three hours
    QProcess prepare;
    prepare.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("truncate -s 64M '%1' && mkfs.vfat '%1' >/dev/null && "
                                                        "mcopy -i '%1' '%2' ::G-1.DAT && mcopy -i '%1' '%2' ::G-2.DAT "
                                                        "&& mkdir '%3'")
                                             .arg(image, big, mount)});
    if (!prepare.waitForFinished(60000) || prepare.exitCode() != 0)
        GTEST_SKIP() << "no FAT image can be made here (dosfstools, mtools)";
    QProcess fuse;
    fuse.setStandardOutputFile(QProcess::nullDevice());
    fuse.setStandardErrorFile(QProcess::nullDevice());
    fuse.start(QStringLiteral("fusefat"),
               {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("ro"), image, mount});
    const QString first = mount + QStringLiteral("/G-1.DAT");
    if (!fuse.waitForStarted(5000) || !QTest::qWaitFor([&] { return QFile::exists(first); }, 5000))
        GTEST_SKIP() << "no FUSE file system can be mounted here (fusefat, /dev/fuse)";
    const auto unmount = qScopeGuard([&] {
        ::kill(static_cast<pid_t>(fuse.processId()), SIGCONT);
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), mount});
        fuse.waitForFinished(5000);
    });
    const QString local = Copy("P-0003.DAT", QStringLiteral("P-local.DAT"));

    // Played from the share; then the share stalls in the middle of its conversion.
    session_->Open(Bytes(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000));
    ASSERT_TRUE(session_->Converting());
    ::kill(static_cast<pid_t>(fuse.processId()), SIGSTOP);
    QElapsedTimer held;
    held.start();
    session_->Open(Bytes(local));
    EXPECT_LT(held.elapsed(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->Recording() == Bytes(local); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing; }, 10000));
    EXPECT_TRUE(QString::fromStdString(session_->WavPath()).endsWith(QStringLiteral("tmp-2.wav")))
        << "beside the stalled conversion's file";

    // Another recording of the stalled share: looked at in the background, said to be read, left
    // for the next one.
    QSignalSpy reading(session_.get(), &ReviewSession::Reading);
    held.restart();
    session_->Open(Bytes(mount + QStringLiteral("/G-2.DAT")));
    EXPECT_LT(held.elapsed(), 100);
    EXPECT_EQ(reading.size(), 1);
    EXPECT_EQ(session_->Checking(), Bytes(mount + QStringLiteral("/G-2.DAT")));
    Advance(500);
    EXPECT_EQ(session_->Recording(), Bytes(local)) << "the one heard plays on meanwhile";
    EXPECT_EQ(session_->state(), State::Playing);
    const QString other = Copy("V-0002.DAT", QStringLiteral("V-local.DAT"));
    session_->Open(Bytes(other));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->Recording() == Bytes(other); }, 10000));

    // A list of the stalled share's recordings: its reading waits on its own thread, and the list
    // goes (the window closes) without waiting for the share.
    {
        auto list = std::make_unique<ListFigures>(Bytes(dir_.filePath(QStringLiteral("list.sqlite"))));
        QSignalSpy read(list.get(), &ListFigures::StatesRead);
        list->SetPaths({Bytes(first), Bytes(mount + QStringLiteral("/G-2.DAT"))});
        EXPECT_FALSE(read.wait(300)) << "nothing can be read from the share";
        held.restart();
        list.reset();
        EXPECT_LT(held.elapsed(), 5000);
    }

    // The share wakes: its late answers change nothing.
    ::kill(static_cast<pid_t>(fuse.processId()), SIGCONT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->state() == State::Playing && !session_->Converting(); }, 10000));
    EXPECT_FALSE(QTest::qWaitFor([&] { return session_->Recording() != Bytes(other); }, 500));
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
