// A call's reviewed state and its figures as the list reads them: reviewed by playing it to its end
// or by the reviewer's word, kept in the marks database across a restart and for a copy of its
// file; figures measured once, as recconv --info measures them, and read back after that.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "analysis/measure_recording.h"
#include "marks/marks_store.h"
#include "session/list_figures.h"
#include "session/review_session.h"
#include "tests/player/player_test_support.h"
#include "tests/player/test_sink.h"
#include "tests/support/call_table.h"

namespace recplay {
namespace {

using State = ReviewSession::State;

// Turns a Qt path into locally encoded bytes for the session, marks store and measuring calls;
// QFile::decodeName reverses it, so a path survives the round trip.
std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A file that cannot be opened gives an empty array, not an error.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ReviewedTest : public ::testing::Test {
protected:
    // Every path the tests use lies in this folder, so an invalid one stops each test before it
    // writes anything.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Database() const { return Bytes(dir_.filePath(QStringLiteral("marks.sqlite"))); }

    // The session owns the sink; sink_ keeps only a raw pointer to it, valid while the newest
    // session lives.
    std::unique_ptr<ReviewSession> MakeSession() {
        auto sink = std::make_unique<test::TestSink>();
        sink_ = sink.get();
        ReviewSession::Places places;
        places.marksDatabase = Database();
        places.settingsFile = dir_.filePath(QStringLiteral("recplay.conf"));
        places.temporaryFolder = Bytes(dir_.path()) + '/';
        return std::make_unique<ReviewSession>(std::move(sink), std::move(places));
    }

    // Copies a named sample into the temporary folder under a new name, so the tests can choose
    // the name without touching the samples.
    QString Copy(const char* sample, const QString& name) {
        const QString path = dir_.filePath(name);
        test::WriteFile(path, ReadAll(QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(sample)));
        return path;
    }

    // Every state a list of `paths` reads, with the figures measured since, once it has nothing left
    // to do.
    std::map<std::string, ListState> ListStates(const std::vector<std::string>& paths) {
        // The list reads the same database file that the session writes to.
        ListFigures figures(Database());
        std::map<std::string, ListState> states;
        QObject::connect(&figures, &ListFigures::StatesRead, [&](const std::vector<ListState>& read) {
            for (const ListState& state : read) {
                // An unmeasured state replaces the entry whole. A measured one fills in only the
                // figures and the flag, so the reviewed state read before it is kept.
                if (!state.measured) {
                    states[state.path] = state;
                    continue;
                }
                states[state.path].state.figures = state.state.figures;
                states[state.path].measured = true;
            }
        });
        figures.SetPaths(paths);
        // Waits up to 60 s for the reader to go idle with every path reported. Duplicate paths
        // would never reach the count, because the map holds each path once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return figures.Idle() && states.size() == paths.size(); }, 60000));
        return states;
    }

    // Holds the database, settings file and copies; they are removed with the fixture.
    QTemporaryDir dir_;
    test::TestSink* sink_ = nullptr;
};

TEST_F(ReviewedTest, PlayedToTheEndOrSaidByTheReviewerAndKeptAcrossARestartAndACopy) {
    // Three copies: one played to its end, one marked by the reviewer, and one stopped short of
    // its end.
    const std::string played = Bytes(Copy("0001.DAT", QStringLiteral("played.DAT")));
    const std::string marked = Bytes(Copy("V-0002.DAT", QStringLiteral("V-marked.DAT")));
    const std::string stopped = Bytes(Copy("P-0003.DAT", QStringLiteral("P-stopped.DAT")));
    {
        std::unique_ptr<ReviewSession> session = MakeSession();
        QSignalSpy told(session.get(), &ReviewSession::ReviewedChanged);
        // Waits for conversion to finish so that Length is final, then seeks to 500 before the
        // end. A short play advances 200 and stops, leaving 300 unplayed; the loop then drives the
        // sink for at most 5000 until playing ends.
        const auto playThrough = [&](const std::string& path, bool toTheEnd) {
            session->Open(path);
            ASSERT_TRUE(QTest::qWaitFor([&] { return session->state() == State::Playing; }, 10000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !session->Converting(); }, 20000));
            session->Seek(session->Length() - 500);
            if (!toTheEnd) {
                sink_->Advance(200);
                QCoreApplication::processEvents();
                session->Stop();
            }
            for (int ms = 0; ms < 5000 && session->state() == State::Playing; ms += 50) {
                sink_->Advance(50);
                QCoreApplication::processEvents();
            }
            ASSERT_EQ(session->state(), State::Stopped);
        };
        playThrough(played, true);
        // Playing to the end sends exactly one signal: the path, a positive second value and false
        // for "not by the reviewer".
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(Bytes(told[0][0].toString()), played);
        EXPECT_GT(told[0][1].toLongLong(), 0);
        EXPECT_FALSE(told[0][2].toBool()) << "by playing it to its end";
        playThrough(stopped, false);
        EXPECT_EQ(told.size(), 1) << "a stop short of the end reviews nothing";
        session->SetReviewed(marked, true);
        ASSERT_EQ(told.size(), 2);
        EXPECT_TRUE(told[1][2].toBool()) << "by the reviewer";
        // Said and unsaid: the last word holds.
        session->SetReviewed(stopped, true);
        // Only the last signal is checked. Its second value is 0 when the mark is taken back.
        session->SetReviewed(stopped, false);
        EXPECT_EQ(told.last()[1].toLongLong(), 0);
    }  // the session ends: a restart

    // Opened after the session is destroyed. Records are found by the identity IdentifyRecording
    // computes, not by path, so a renamed copy finds its original's record.
    MarksStore store;
    ASSERT_TRUE(store.Open(Database(), true));
    const auto reviewed = [&](const std::string& path) {
        FileError error;
        const std::optional<RecordingIdentity> identity = IdentifyRecording(path, &error);
        return identity ? store.ReviewedState(*identity) : std::nullopt;
    };
    ASSERT_TRUE(reviewed(played));
    EXPECT_EQ(reviewed(played)->by, ReviewedBy::PlayedToEnd);
    ASSERT_TRUE(reviewed(marked));
    EXPECT_EQ(reviewed(marked)->by, ReviewedBy::Reviewer);
    // Set and then unset, the stopped call leaves no record.
    EXPECT_FALSE(reviewed(stopped));

    // A copy elsewhere, under another name, is the same call.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("copies")));
    const QString copy = dir_.filePath(QStringLiteral("copies/renamed.DAT"));
    ASSERT_TRUE(QFile::copy(QFile::decodeName(QByteArray::fromStdString(played)), copy));
    EXPECT_TRUE(reviewed(Bytes(copy)));

    // The list reads the same.
    const std::map<std::string, ListState> states = ListStates({played, marked, stopped, Bytes(copy)});
    EXPECT_TRUE(states.at(played).state.reviewed);
    EXPECT_TRUE(states.at(marked).state.reviewed);
    EXPECT_FALSE(states.at(stopped).state.reviewed);
    EXPECT_TRUE(states.at(Bytes(copy)).state.reviewed);
}

// WriteCallTable writes each call of the table into the folder under its name.
TEST_F(ReviewedTest, FiguresAreMeasuredOnceAsRecconvMeasuresThemAndAgainOnlyWhenTheBytesChange) {
    ASSERT_TRUE(test::WriteCallTable(Bytes(dir_.path()) + '/'));
    std::vector<std::string> paths;
    for (const test::TableCall& call : test::CallTable())
        paths.push_back(Bytes(dir_.filePath(QString::fromStdString(call.name))));

    const std::map<std::string, ListState> first = ListStates(paths);
    for (const std::string& path : paths) {
        const ListState& state = first.at(path);
        ASSERT_TRUE(state.state.figures) << path;
        EXPECT_TRUE(state.measured) << path;
        FileError error;
        const std::optional<AnalysisSummary> summary = MeasureRecordingFile(path, &error);
        ASSERT_TRUE(summary) << path;
        // The list's figures must equal MeasureRecordingFile's summary in every field: samples,
        // speech, longest silence, loudness and true peak.
        EXPECT_EQ(*state.state.figures,
                  (RecordingFigures{summary->samples, summary->speechSamples, summary->longestSilenceSamples,
                                    summary->integratedLufs, summary->truePeakDbtp}))
            << path;
    }

    // A second opening reads every figure from the database.
    const std::map<std::string, ListState> second = ListStates(paths);
    for (const std::string& path : paths) {
        // The second reading takes every figure from the database, so no state arrives marked as
        // measured.
        EXPECT_FALSE(second.at(path).measured) << path;
        EXPECT_EQ(second.at(path).state.figures, first.at(path).state.figures) << path;
    }

    // A call whose bytes changed (it grew) is measured anew.
    {
        QFile grown(QFile::decodeName(QByteArray::fromStdString(paths[1])));
        ASSERT_TRUE(grown.open(QIODevice::Append));
        // Appends 10240 zero bytes to the second call. Its stored figures no longer match, so it
        // is measured again, with more samples; the first call is untouched and is read back.
        grown.write(QByteArray(256 * 40, '\0'));
    }
    const std::map<std::string, ListState> third = ListStates(paths);
    EXPECT_TRUE(third.at(paths[1]).measured);
    EXPECT_GT(third.at(paths[1]).state.figures->samples, first.at(paths[1]).state.figures->samples);
    EXPECT_FALSE(third.at(paths[0]).measured);
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    // Created before the tests so that qWaitFor, processEvents and the signal spies have an
    // application to run events through.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
