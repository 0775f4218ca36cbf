// The reviewer's marks in the window, the place a recording was left, and the A-B loop: with the
// real media player, sound going to the sound server the tests run under, and a marks database of
// the test's own.
#include <sqlite3.h>

#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QToolTip>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <span>
#include <memory>
#include <numbers>

#include "decode/oki_adpcm.h"
#include "marks/marks_store.h"
#include "tests/player/player_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/av_main.h"

using recplay::MarksStore;
using recplay::TForm1;
using recplay::TMPModes;

namespace {

QString Sample(const char* name) {
    return QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(name);
}

std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

recplay::RecordingIdentity IdentityOf(const QString& path) {
    recplay::FileError error;
    return recplay::IdentifyRecording(Bytes(path), &error).value();
}

// The database the window keeps, as a second reader sees it.
std::vector<recplay::Mark> StoredMarks(const QString& recording) {
    MarksStore store;
    if (!store.Open(recplay::DefaultMarksDatabase(), true))
        return {};
    return store.Marks(IdentityOf(recording));
}

// Opens `name` of the window's folder and waits until it plays.
void Play(TForm1& form, const QString& folder, const QString& name) {
    // The folder is read in the background: the entry may come a moment later.
    QVERIFY(QTest::qWaitFor([&] { return form.ShellListView1->SelectByPath(Bytes(folder + u'/' + name)); }, 10000));
    form.ShellListView1->setFocus();
    QTest::keyClick(form.ShellListView1, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return form.MediaPlayer1->Mode() == TMPModes::mpPlaying; }, 10000));
}

void WaitHeard(TForm1& form, qint64 milliseconds) {
    QVERIFY(QTest::qWaitFor([&] { return form.MediaPlayer1->Position() >= milliseconds; }, 20000));
}

// The GSM sample over and over: a call long enough to be left part-way.
void WriteLongCall(const QString& path, int copies) {
    QFile sample(Sample("0001.DAT"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray records = sample.readAll();
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    for (int i = 0; i < copies; ++i)
        out.write(records);
}

// Tone k (500 + 250 k Hz) in second k, coded as a P- recording by choosing, sample by sample, the
// code whose decoded value comes nearest.
constexpr int kTones = 10;
double ToneHz(int k) {
    return 500.0 + 250.0 * k;
}
void WriteToneSteps(const QString& path) {
    recplay::TOkiAdpcmState state{};
    recplay::OkiInitState(state);
    QByteArray bytes;
    int pending = -1;
    for (int i = 0; i < kTones * 8000; ++i) {
        const double target = 500.0 * std::sin(2 * std::numbers::pi * ToneHz(i / 8000) * i / 8000.0);
        int best = 0;
        double bestError = 1e9;
        for (int code = 0; code < 16; ++code) {
            recplay::TOkiAdpcmState trial = state;
            const double error = std::abs(recplay::OkiDecodeNibble(code, trial) - target);
            if (error < bestError)
                best = code, bestError = error;
        }
        recplay::OkiDecodeNibble(best, state);
        if (pending < 0) {
            pending = best;
        } else {
            bytes.append(static_cast<char>(pending << 4 | best));
            pending = -1;
        }
    }
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// Which of the tones each 20 ms of `samples` is (by its zero crossings), -1 for silence or a mix.
std::vector<int> TonesHeard(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t kWindow = 160;
    std::vector<int> tones;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        int crossings = 0;
        double energy = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) {
            energy += static_cast<double>(samples[i]) * samples[i];
            if (i > at && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        const double hz = crossings * 8000.0 / (2.0 * kWindow);
        const int k = static_cast<int>(std::lround((hz - 500.0) / 250.0));
        const bool loud = std::sqrt(energy / kWindow) > 1000;
        tones.push_back(loud && k >= 0 && k < kTones && std::abs(hz - ToneHz(k)) < 75 ? k : -1);
    }
    return tones;
}

}  // namespace

class MarksTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // Each case with a database of its own, opened by the window at its first recording.
        data_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
        QVERIFY(QFile::copy(Sample("0001.DAT"), folder_.path() + QStringLiteral("/0001.DAT")) ||
                QFile::exists(folder_.path() + QStringLiteral("/0001.DAT")));
        QVERIFY(QFile::copy(Sample("P-0003.DAT"), folder_.path() + QStringLiteral("/P-0003.DAT")) ||
                QFile::exists(folder_.path() + QStringLiteral("/P-0003.DAT")));
    }

    void aMarkIsPutWhereItIsHeardNotedShownJumpedToAndDeleted() {
        recplay::testing::ErrorBoxes boxes;
        TForm1 form(Bytes(folder_.path()));
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QString call = folder_.path() + QStringLiteral("/0001.DAT");
        Play(form, folder_.path(), QStringLiteral("0001.DAT"));
        WaitHeard(form, 2000);

        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QCOMPARE(form.lvMarks->topLevelItemCount(), 1);
        QVERIFY(form.lvMarks->Editing());
        const qint64 at = form.lvMarks->Shown().at(0).positionMs;
        QVERIFY2(at >= 2000 && at <= form.MediaPlayer1->Position(), qPrintable(QString::number(at)));
        QCOMPARE(form.TrackBar1->Marks(), std::vector<int>{static_cast<int>(at)});
        QCOMPARE(form.lvMarks->topLevelItem(0)->text(0),
                 QStringLiteral("0:%1").arg(at / 1000, 2, 10, QLatin1Char('0')));

        // Every key of the note is the note's: none plays, pauses, moves on, marks or loops.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr);
        QTest::keyClicks(editor, QStringLiteral("nap ]m b"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor closes once the event loop runs, as every item editor does.
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(form.FilePath(), call);
        QCOMPARE(form.Speed(), 1.0);
        QVERIFY(!form.MediaPlayer1->Engine().Loop());
        QCOMPARE(StoredMarks(call), (std::vector<recplay::Mark>{{form.lvMarks->Shown()[0].id, at, "nap ]m b"}}));
        // The focus is back where the reviewer was.
        QCOMPARE(QApplication::focusWidget(), form.ShellListView1);

        // A second mark, its note left with Esc: kept without one, in order of time.
        WaitHeard(form, at + 1500);
        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(StoredMarks(call).size(), 2u);
        QCOMPARE(StoredMarks(call)[1].note, std::string());

        // A click on the first mark, and Enter on it, go back to it (Enter does not open the list's
        // selection anew).
        form.JumpTo(9000);
        const QTreeWidgetItem* first = form.lvMarks->topLevelItem(0);
        QTest::mouseClick(form.lvMarks->viewport(), Qt::LeftButton, {}, form.lvMarks->visualItemRect(first).center());
        QVERIFY(form.MediaPlayer1->Position() >= at && form.MediaPlayer1->Position() < at + 1000);
        form.JumpTo(9000);
        QTest::keyClick(form.lvMarks, Qt::Key_Return);
        QVERIFY(form.MediaPlayer1->Position() >= at && form.MediaPlayer1->Position() < at + 1000);

        // F2 edits the note of the selected mark; Delete removes it, from the panel, the bar and
        // the database.
        QTest::keyClick(form.lvMarks, Qt::Key_F2);
        QVERIFY(form.lvMarks->Editing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("greeting"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(StoredMarks(call)[0].note, std::string("greeting"));
        form.lvMarks->setFocus();
        QTest::keyClick(form.lvMarks, Qt::Key_Delete);
        QCOMPARE(StoredMarks(call).size(), 1u);
        QCOMPARE(StoredMarks(call)[0].note, std::string());
        QCOMPARE(form.lvMarks->topLevelItemCount(), 1);
        QVERIFY(form.lvMarks->topLevelItem(0)->isSelected());  // ready for the next Delete
        QCOMPARE(form.TrackBar1->Marks().size(), 1u);

        // Another recording opened while a note is typed (the next one, after the end): the note is
        // kept, the window has its keys back, and the panel and the bar show the new one's marks.
        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cut off"));
        form.OpenRecording(Bytes(folder_.path() + QStringLiteral("/P-0003.DAT")));
        QVERIFY(QTest::qWaitFor([&] { return form.MediaPlayer1->Mode() == TMPModes::mpPlaying; }, 10000));
        QVERIFY(!form.lvMarks->Editing());
        QCOMPARE(form.lvMarks->topLevelItemCount(), 0);
        QVERIFY(form.TrackBar1->Marks().empty());
        const std::vector<recplay::Mark> kept = StoredMarks(call);
        QVERIFY(std::any_of(kept.begin(), kept.end(), [](const auto& mark) { return mark.note == "cut off"; }));
        QTest::keyClick(form.ShellListView1, Qt::Key_Space);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        QCOMPARE(boxes.messages, QStringList());
    }

    void aCallLeftPartWayStartsALittleBeforeWhereItWasLeft() {
        recplay::testing::ErrorBoxes boxes;
        const QString call = folder_.path() + QStringLiteral("/long.DAT");
        WriteLongCall(call, 4);  // 48 s
        TForm1 form(Bytes(folder_.path()));
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Play(form, folder_.path(), QStringLiteral("long.DAT"));
        form.JumpTo(25000);
        WaitHeard(form, 25500);
        Play(form, folder_.path(), QStringLiteral("0001.DAT"));

        MarksStore store;
        QVERIFY(store.Open(recplay::DefaultMarksDatabase(), true));
        const std::optional<MarksStore::Resume> left = store.ResumeAt(IdentityOf(call));
        QVERIFY(left.has_value());
        QVERIFY(left->positionMs >= 25500);
        QCOMPARE(left->lengthMs, 48240);

        Play(form, folder_.path(), QStringLiteral("long.DAT"));
        const qint64 from = form.MediaPlayer1->Position();
        QVERIFY2(from >= left->positionMs - 2000 && from < left->positionMs, qPrintable(QString::number(from)));
        QVERIFY(QToolTip::text().contains(QStringLiteral("从上次停下的地方")));
        QVERIFY(form.TrackBar1->Position() >= left->positionMs - 2000);

        // Played to within 10 s of its end, it is forgotten, and starts from the start again.
        form.JumpTo(40000);
        WaitHeard(form, 40000);
        Play(form, folder_.path(), QStringLiteral("0001.DAT"));
        QVERIFY(!store.ResumeAt(IdentityOf(call)).has_value());

        // With resuming switched off, a call left part-way starts from its start.
        Play(form, folder_.path(), QStringLiteral("long.DAT"));
        form.JumpTo(20000);
        WaitHeard(form, 20000);
        form.acResume->setChecked(false);
        Play(form, folder_.path(), QStringLiteral("0001.DAT"));
        QVERIFY(store.ResumeAt(IdentityOf(call)).has_value());
        Play(form, folder_.path(), QStringLiteral("long.DAT"));
        QVERIFY(form.MediaPlayer1->Position() < 5000);
        QCOMPARE(boxes.messages, QStringList());

        // Both switches are remembered, rewind on resume reaching the engine.
        QVERIFY(form.MediaPlayer1->Engine().ResumeRewind());
        form.acRewindOnResume->setChecked(false);
        QVERIFY(!form.MediaPlayer1->Engine().ResumeRewind());
        {
            TForm1 again(Bytes(folder_.path()));
            QVERIFY(!again.acResume->isChecked());
            QVERIFY(!again.acRewindOnResume->isChecked());
            QVERIFY(!again.MediaPlayer1->Engine().ResumeRewind());
        }
        form.acResume->setChecked(true);
        form.acRewindOnResume->setChecked(true);
    }

    void aDatabaseThatCannotBeUsedIsReportedOnceAndPlayGoesOn_data() {
        QTest::addColumn<bool>("locked");
        QTest::newRow("locked by another player") << true;
        QTest::newRow("not a database") << false;
    }
    void aDatabaseThatCannotBeUsedIsReportedOnceAndPlayGoesOn() {
        QFETCH(bool, locked);
        const std::string database = recplay::DefaultMarksDatabase();
        QVERIFY(!database.empty());
        sqlite3* other = nullptr;
        if (locked) {
            MarksStore created;
            QVERIFY(created.Open(database));
            created.Close();
            QCOMPARE(sqlite3_open(database.c_str(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            QFile damaged(QString::fromStdString(database));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(QByteArray(4096, 'x'));
        }

        recplay::testing::ErrorBoxes boxes;
        {
            TForm1 form(Bytes(folder_.path()));
            form.show();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            Play(form, folder_.path(), QStringLiteral("0001.DAT"));
            QTRY_COMPARE(boxes.messages.size(), 1);
            QVERIFY2(boxes.messages[0].contains(locked ? QStringLiteral("locked") : QStringLiteral("not a database")),
                     qPrintable(boxes.messages[0]));

            // No mark, no second box, and everything else as ever.
            QTest::keyClick(form.ShellListView1, Qt::Key_M);
            QVERIFY(!form.lvMarks->Editing());
            QCOMPARE(form.lvMarks->topLevelItemCount(), 0);
            QTest::keyClick(form.ShellListView1, Qt::Key_Space);
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
            QTest::keyClick(form.ShellListView1, Qt::Key_Space);
            Play(form, folder_.path(), QStringLiteral("P-0003.DAT"));
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        }
        QCoreApplication::processEvents();
        QCOMPARE(boxes.messages.size(), 1);
        sqlite3_close(other);
    }

    void theLoopBetweenAAndBIsHeardOverAndOver() {
        const QString call = folder_.path() + QStringLiteral("/P-tones.DAT");
        WriteToneSteps(call);
        recplay::testing::ErrorBoxes boxes;
        // A sound server of the test's own: nothing another test plays meanwhile is mixed in.
        recplay::test::PrivateSoundServer server;
        QVERIFY(server.Start());
        const QByteArray savedServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.Address().toUtf8());
        const auto restore = qScopeGuard([&] {
            if (savedServer.isNull())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", savedServer);
        });
        TForm1 form(Bytes(folder_.path()));
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Play(form, folder_.path(), QStringLiteral("P-tones.DAT"));
        WaitHeard(form, 2300);
        QTest::keyClick(form.ShellListView1, Qt::Key_A);
        WaitHeard(form, 4300);
        QTest::keyClick(form.ShellListView1, Qt::Key_B);
        const std::optional<recplay::PlaybackEngine::LoopSpan> loop = form.MediaPlayer1->Engine().Loop();
        QVERIFY(loop.has_value());
        QVERIFY(loop->aMs >= 2300 && loop->aMs < 3300 && loop->bMs >= 4300 && loop->bMs < 5300);
        QCOMPARE(form.TrackBar1->LoopSpan(), (std::pair{static_cast<int>(loop->aMs), static_cast<int>(loop->bMs)}));

        recplay::test::SinkRecorder sink(server);
        const std::size_t from = sink.Samples().size();
        QVERIFY(QTest::qWaitFor([&] { return sink.Samples().size() >= from + 6 * 8000; }, 30000));
        const std::vector<std::int16_t> recorded = sink.Samples();
        const std::vector<int> heard =
            TonesHeard(std::vector<std::int16_t>(recorded.begin() + static_cast<std::ptrdiff_t>(from), recorded.end()));
        // Once A's second comes again (what the server held beyond B when B was pressed played
        // first), only the seconds between A and B, and A's after B's, pass after pass.
        int passes = 0;
        int last = -1;
        const auto again = std::find(heard.begin(), heard.end(), 2);
        QString sequence;
        for (const int tone : heard)
            sequence += QString::number(tone) + u' ';
        QVERIFY2(again != heard.end(), qPrintable(sequence));
        for (const int tone : std::span(again, heard.end())) {
            if (tone < 0)
                continue;
            QVERIFY2(tone >= 2 && tone <= 4, qPrintable(QStringLiteral("tone %1 heard: ").arg(tone) + sequence));
            if (last > 2 && tone == 2)
                ++passes;
            last = tone;
        }
        QVERIFY2(passes >= 2, qPrintable(sequence));

        // A third press clears it: play goes on past B.
        QTest::keyClick(form.ShellListView1, Qt::Key_A);
        QVERIFY(!form.MediaPlayer1->Engine().Loop());
        QVERIFY(!form.TrackBar1->LoopSpan());
        WaitHeard(form, 5500);
        QCOMPARE(boxes.messages, QStringList());
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<QTemporaryDir> data_;
};

RECPLAY_UI_TEST_MAIN(MarksTest)
#include "marks_test.moc"
