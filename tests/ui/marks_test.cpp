// The reviewer's marks, the place a recording was left and the A-B loop as the window shows them:
// the marks panel and its editor, the flags and the loop's span on the bar, the notes beside the
// time, and the box about a marks database that cannot be used. What the session does with them is
// tested in tests/session/; here the session plays into a test sink.
#include <sqlite3.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <memory>

#include "marks/marks_store.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"
#include "ui/marks_panel.h"

using recplay::MarksStore;
using recplay::TForm1;
using recplay::TMPModes;
using recplay::testing::TestWindow;

namespace {

QString Sample(const char* name) {
    return QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(name);
}

std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Opens `name` of the window's folder with Enter in the list, and waits until it plays.
void Play(TestWindow& window, const QString& folder, const QString& name) {
    TForm1& form = window.form();
    // The folder is read in the background: the entry may come a moment later.
    QVERIFY(QTest::qWaitFor([&] { return form.ShellListView1->SelectByPath(Bytes(folder + u'/' + name)); }, 10000));
    form.ShellListView1->setFocus();
    QTest::keyClick(form.ShellListView1, Qt::Key_Return);
    QVERIFY(window.Playing());
}

}  // namespace

class MarksTest : public QObject {
    Q_OBJECT
private slots:
    // A row shows a note's first line, cut when long, isolated from what is around it: a right-to-left
    // override in a note turns that note only. Editing opens the note whole.
    void aNoteShowsItsFirstLineIsolatedAndOpensWhole() {
        recplay::TMarksPanel panel;
        const QString rtl = QStringLiteral("\u202Eevil.exe");
        const std::string longNote(5 << 20, 'x');
        const std::vector<recplay::Mark> marks{
            {1, 1000, "plain"},  {2, 2000, rtl.toStdString()},        {3, 3000, "first line\nsecond line"},
            {4, 4000, longNote}, {5, 5000, std::string(20'000, 'y')},  // longer than a note typed here may be
        };
        panel.SetMarks(marks);
        const QChar isolate(0x2068), pop(0x2069), more(0x2026);
        const struct {
            int row;
            QString shown;
        } cases[] = {
            {0, isolate + QStringLiteral("plain") + pop},
            {1, isolate + rtl + pop},
            {2, isolate + QStringLiteral("first line") + more + pop},
            {3, isolate + QString(recplay::TMarksPanel::kNoteRowChars, u'x') + more + pop},
        };
        for (const auto& c : cases)
            QCOMPARE(panel.Text(c.row, recplay::TMarksPanel::kNoteColumn), c.shown);
        QVERIFY(panel.ToolTip(2, 0).contains(QStringLiteral("second line")));
        QCOMPARE(panel.ToolTip(3, 0).size(), recplay::TMarksPanel::kNoteTipChars + 3);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(panel.EditNote(3));
        auto* editor = panel.findChild<QLineEdit*>();
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), QStringLiteral("first line\nsecond line"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!panel.Editing());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor
        QSignalSpy edited(&panel, &recplay::TMarksPanel::NoteEdited);
        QVERIFY(panel.EditNote(5));
        auto* longer = panel.findChild<QLineEdit*>();
        QVERIFY(longer != nullptr);
        QCOMPARE(longer->text().size(), 20'000);
        QTest::keyClick(longer, Qt::Key_Return);
        QTRY_VERIFY(!panel.Editing());
        QCOMPARE(edited.size(), 0);  // kept whole: nothing changed
        QCOMPARE(panel.Shown(), marks);
    }

    void init() {
        for (const char* name : {"0001.DAT", "P-0003.DAT"}) {
            const QString copy = folder_.path() + u'/' + QLatin1String(name);
            QVERIFY(QFile::exists(copy) || QFile::copy(Sample(name), copy));
        }
    }

    void aMarkIsPutWhereItIsHeardNotedShownJumpedToAndDeleted() {
        recplay::testing::ErrorBoxes boxes;
        TestWindow window(Bytes(folder_.path()));
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Play(window, folder_.path(), QStringLiteral("0001.DAT"));
        QVERIFY(window.HearUpTo(2000));

        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QCOMPARE(form.lvMarks->Count(), 1);
        QVERIFY(form.lvMarks->Editing());
        const qint64 at = form.lvMarks->Shown().at(0).positionMs;
        QCOMPARE(at, form.Session().Position());
        QCOMPARE(form.TrackBar1->Marks(), std::vector<int>{static_cast<int>(at)});
        QCOMPARE(form.lvMarks->Text(0, 0), QStringLiteral("0:%1").arg(at / 1000, 2, 10, QLatin1Char('0')));

        // Every key of the note is the note's: none plays, pauses, moves on, marks or loops.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr);
        QTest::keyClicks(editor, QStringLiteral("nap ]m b"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor closes once the event loop runs, as every item editor does.
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(form.FilePath(), folder_.path() + QStringLiteral("/0001.DAT"));
        QCOMPARE(form.Session().Speed(), 1.0);
        QVERIFY(!form.Session().Loop());
        QCOMPARE(form.Session().Marks(), (std::vector<recplay::Mark>{{form.lvMarks->Shown()[0].id, at, "nap ]m b"}}));
        // The focus is back where the reviewer was.
        QCOMPARE(QApplication::focusWidget(), form.ShellListView1);

        // A second mark, its note left with Esc: kept without one, in order of time.
        QVERIFY(window.HearUpTo(at + 1500));
        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(form.Session().Marks().size(), 2u);
        QCOMPARE(form.Session().Marks()[1].note, std::string());

        // A click on the first mark, and Enter on it, go back to it (Enter does not open the list's
        // selection anew).
        form.JumpTo(9000);
        QTest::mouseClick(form.lvMarks->viewport(), Qt::LeftButton, {}, form.lvMarks->RowRect(0).center());
        QCOMPARE(form.Session().Position(), at);
        form.JumpTo(9000);
        QTest::keyClick(form.lvMarks, Qt::Key_Return);
        QCOMPARE(form.Session().Position(), at);

        // F2 edits the note of the selected mark; Delete removes it, from the panel, the bar and
        // the database.
        QTest::keyClick(form.lvMarks, Qt::Key_F2);
        QVERIFY(form.lvMarks->Editing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("greeting"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(form.Session().Marks()[0].note, std::string("greeting"));
        form.lvMarks->setFocus();
        QTest::keyClick(form.lvMarks, Qt::Key_Delete);
        QCOMPARE(form.Session().Marks().size(), 1u);
        QCOMPARE(form.Session().Marks()[0].note, std::string());
        QCOMPARE(form.lvMarks->Count(), 1);
        QVERIFY(form.lvMarks->IsSelected(0));  // ready for the next Delete
        QCOMPARE(form.TrackBar1->Marks().size(), 1u);

        // Ctrl+Z, or the line under the marks, puts a deleted mark back.
        QTest::keyClick(form.lvMarks, Qt::Key_Delete);
        QCOMPARE(form.lvMarks->Count(), 0);
        QVERIFY(form.lbMarksStatus->isVisible());
        QVERIFY2(form.lbMarksStatus->text().contains(QStringLiteral("撤销")), qPrintable(form.lbMarksStatus->text()));
        QTest::keyClick(form.ShellListView1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(form.lvMarks->Count(), 1);
        QCOMPARE(form.Session().Marks().size(), 1u);
        QCOMPARE(boxes.messages, QStringList());
    }

    // What the reviewer types is kept, every character, whatever happens meanwhile: the recording
    // ends and the next one starts, a box comes up, Tab is pressed. None of the keys acts as a
    // window key while the note is open.
    void aNoteBeingTypedKeepsEveryCharacter() {
        recplay::testing::ErrorBoxes boxes;
        TestWindow window(Bytes(folder_.path()));
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.cbNext->setChecked(true);
        Play(window, folder_.path(), QStringLiteral("0001.DAT"));
        const std::string first = form.Session().Recording();
        form.JumpTo(form.Session().Length() - 2000);
        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QVERIFY(form.lvMarks->Editing());
        const QString note = QStringLiteral("the caller asks for a refund; agent says no, transfers: n s a b");
        QTest::keyClicks(QApplication::focusWidget(), note.left(22));
        // The call ends and the next one plays; a box comes up meanwhile.
        for (int ms = 0; ms < 5000 && form.Session().Recording() == first; ms += 10)
            window.Advance(10);
        QTRY_VERIFY(form.Session().Recording() != first);
        emit form.Session().Problem({recplay::SessionProblem::Kind::Sound, {}, {}, QStringLiteral("lost")});
        QVERIFY(window.Playing());
        QVERIFY(form.lvMarks->Editing());
        QTest::keyClicks(QApplication::focusWidget(), note.mid(22));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!form.lvMarks->Editing());
        // Only now the box, and no letter was a key: not skipped on, no skip silence, no loop.
        QTRY_COMPARE(boxes.messages, QStringList{QStringLiteral("lost")});
        QVERIFY(!form.Session().SkipSilence());
        QVERIFY(!form.Session().Loop() && !form.Session().LoopStart());
        QCOMPARE(form.FilePath(), folder_.path() + QStringLiteral("/P-0003.DAT"));
        form.OpenRecording(first);
        QVERIFY(window.Playing());
        QCOMPARE(form.Session().Marks().size(), 1u);
        QCOMPARE(QString::fromStdString(form.Session().Marks()[0].note), note);

        // Tab leaves the note as it is: the next key goes elsewhere and replaces nothing.
        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("keep me"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(!form.lvMarks->Editing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        const std::vector<recplay::Mark> marks = form.Session().Marks();
        QVERIFY(std::any_of(marks.begin(), marks.end(), [](const auto& mark) { return mark.note == "keep me"; }));
        // The note is the mark's tooltip.
        const std::vector<recplay::Mark> shown = form.lvMarks->Shown();
        const auto row = std::find_if(shown.begin(), shown.end(),
                                      [&](const recplay::Mark& mark) { return mark.note == note.toStdString(); });
        QVERIFY(row != shown.end());
        QVERIFY(form.lvMarks->ToolTip(static_cast<int>(row - shown.begin()), 0).contains(note));
    }

    // Another program holds the marks database: the mark, its note and the place are kept in
    // memory, said on the line under the marks (no box), and written once it frees.
    void aBusyDatabaseKeepsTheNoteAndWritesItLater() {
        recplay::testing::ErrorBoxes boxes;
        QTemporaryDir data;
        const std::string database = Bytes(data.path() + QStringLiteral("/marks.sqlite"));
        {
            MarksStore created;
            QVERIFY(created.Open(database));
        }
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(database.c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        {
            TestWindow window(Bytes(folder_.path()), data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            form.OpenRecording(Bytes(folder_.path() + QStringLiteral("/P-0003.DAT")));
            QVERIFY(window.Playing(false));
            QVERIFY(window.HearUpTo(1500));
            QTest::keyClick(form.ShellListView1, Qt::Key_M);
            QVERIFY(form.lvMarks->Editing());
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("written later"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(form.Session().MarksWaiting());
            QTRY_VERIFY(form.lbMarksStatus->isVisible());
            QVERIFY2(form.lbMarksStatus->text().contains(QStringLiteral("占用")),
                     qPrintable(form.lbMarksStatus->text()));
            QTest::keyClick(form.ShellListView1, Qt::Key_M);  // M still gives a mark
            QTRY_VERIFY(form.lvMarks->Editing());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QCOMPARE(form.lvMarks->Count(), 2);
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(!form.Session().MarksWaiting(), 10000);
        }
        sqlite3_close(other);
        QCOMPARE(boxes.messages, QStringList());
        MarksStore store;
        QVERIFY(store.Open(database, true));
        recplay::FileError error;
        const auto identity = recplay::IdentifyRecording(Bytes(folder_.path() + QStringLiteral("/P-0003.DAT")), &error);
        QVERIFY(identity);
        const std::vector<recplay::Mark> kept = store.Marks(*identity);
        QCOMPARE(kept.size(), 2u);
        QCOMPARE(kept[0].note, std::string("written later"));
    }

    // The place left is said beside the time, and the settings menu's switches reach the session.
    void aCallLeftPartWaySaysWhereItStartsAndTheSwitchesAreRemembered() {
        recplay::testing::ErrorBoxes boxes;
        const QString call = folder_.path() + QStringLiteral("/long.DAT");
        QFile sample(Sample("0001.DAT"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        QFile out(call);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(sample.readAll().repeated(4));  // 48 s
        out.close();
        QTemporaryDir data;
        {
            TestWindow window(Bytes(folder_.path()), data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            Play(window, folder_.path(), QStringLiteral("long.DAT"));
            form.JumpTo(25000);
            QVERIFY(window.HearUpTo(25500));
            Play(window, folder_.path(), QStringLiteral("0001.DAT"));
            Play(window, folder_.path(), QStringLiteral("long.DAT"));
            QCOMPARE(form.Session().Position(), 23500);
            QCOMPARE(form.TrackBar1->Position(), 23500);
            QVERIFY2(QToolTip::text().contains(QStringLiteral("从上次停下的地方（0:25）继续")),
                     qPrintable(QToolTip::text()));

            QVERIFY(form.acResume->isChecked() && form.acRewindOnResume->isChecked());
            form.acResume->setChecked(false);
            form.acRewindOnResume->setChecked(false);
            QVERIFY(!form.Session().ResumeWhereLeft());
            QVERIFY(!form.Session().RewindOnResume());
        }
        TestWindow again(Bytes(folder_.path()), data.path());
        QVERIFY(!again.form().acResume->isChecked());
        QVERIFY(!again.form().acRewindOnResume->isChecked());
        QVERIFY(!again.session().RewindOnResume());
        QCOMPARE(boxes.messages, QStringList());
    }

    void aDatabaseThatCannotBeUsedIsReportedOnceAndPlayGoesOn_data() {
        QTest::addColumn<bool>("newer");
        QTest::newRow("not a database") << false;
        QTest::newRow("from a newer player") << true;
    }
    void aDatabaseThatCannotBeUsedIsReportedOnceAndPlayGoesOn() {
        QFETCH(bool, newer);
        QTemporaryDir data;
        const std::string database = Bytes(data.path() + QStringLiteral("/marks.sqlite"));
        if (newer) {
            sqlite3* other = nullptr;
            QCOMPARE(sqlite3_open(database.c_str(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "CREATE TABLE future(x); PRAGMA user_version = 99", nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(other);
        } else {
            QFile damaged(QString::fromStdString(database));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(QByteArray(4096, 'x'));
        }
        QFile file(QString::fromStdString(database));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();

        recplay::testing::ErrorBoxes boxes;
        {
            TestWindow window(Bytes(folder_.path()), data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            Play(window, folder_.path(), QStringLiteral("0001.DAT"));
            QTRY_COMPARE(boxes.messages.size(), 1);
            const QString said = newer ? QStringLiteral("更新版本") : QStringLiteral("文件已损坏");
            QVERIFY2(boxes.messages[0].contains(said), qPrintable(boxes.messages[0]));

            // M still gives a mark, and says it may not be kept; no second box; all else as ever.
            QTest::keyClick(form.ShellListView1, Qt::Key_M);
            QVERIFY(form.lvMarks->Editing());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTRY_VERIFY(!form.lvMarks->Editing());
            QVERIFY2(form.lbMarksStatus->text().contains(QStringLiteral("可能保存不了")),
                     qPrintable(form.lbMarksStatus->text()));
            QTest::keyClick(form.ShellListView1, Qt::Key_Space);
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
            QTest::keyClick(form.ShellListView1, Qt::Key_Space);
            Play(window, folder_.path(), QStringLiteral("P-0003.DAT"));
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
            form.Session().SyncMarks();
        }
        QCoreApplication::processEvents();
        QCOMPARE(boxes.messages.size(), 1);
        file.seek(0);
        QCOMPARE(file.readAll(), before);  // left as it was
    }

    // A and B from the keyboard: the bar shows the span, a line while only A is set, and nothing
    // once it is cleared.
    void theLoopBetweenAAndBIsShownOnTheBar() {
        recplay::testing::ErrorBoxes boxes;
        TestWindow window(Bytes(folder_.path()));
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Play(window, folder_.path(), QStringLiteral("P-0003.DAT"));
        QVERIFY(window.HearUpTo(2300));
        QTest::keyClick(form.ShellListView1, Qt::Key_A);
        QCOMPARE(form.TrackBar1->LoopSpan(), (std::pair{2300, 2300}));
        QVERIFY(QToolTip::text().contains(QStringLiteral("0:02")));
        QVERIFY(window.HearUpTo(4300));
        QTest::keyClick(form.ShellListView1, Qt::Key_B);
        QCOMPARE(form.TrackBar1->LoopSpan(), (std::pair{2300, 4300}));
        QVERIFY2(QToolTip::text().contains(QStringLiteral("0:02–0:04")), qPrintable(QToolTip::text()));
        window.Advance(3000);
        QVERIFY(form.Session().Position() >= 2300 && form.Session().Position() < 4300);
        QTest::keyClick(form.ShellListView1, Qt::Key_A);
        QVERIFY(!form.Session().Loop());
        QVERIFY(!form.TrackBar1->LoopSpan());
        QCOMPARE(boxes.messages, QStringList());
    }

private:
    QTemporaryDir folder_;
};

RECPLAY_UI_TEST_MAIN(MarksTest)
#include "marks_test.moc"
