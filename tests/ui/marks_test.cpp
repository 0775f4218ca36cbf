// The reviewer's marks, the place a recording was left and the A-B loop as the window shows them:
// the marks panel and its editor, the flags and the loop's span on the bar, the notes beside the
// time, and the box about a marks database that cannot be used. What the session does with them is
// tested in tests/session/; here the session plays into a test sink.
#include <sqlite3.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <memory>

#include "marks/marks_store.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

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
        QCOMPARE(form.lvMarks->topLevelItemCount(), 1);
        QVERIFY(form.lvMarks->Editing());
        const qint64 at = form.lvMarks->Shown().at(0).positionMs;
        QCOMPARE(at, form.Session().Position());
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
        const QTreeWidgetItem* first = form.lvMarks->topLevelItem(0);
        QTest::mouseClick(form.lvMarks->viewport(), Qt::LeftButton, {}, form.lvMarks->visualItemRect(first).center());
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
        QCOMPARE(form.lvMarks->topLevelItemCount(), 1);
        QVERIFY(form.lvMarks->topLevelItem(0)->isSelected());  // ready for the next Delete
        QCOMPARE(form.TrackBar1->Marks().size(), 1u);

        // Another recording opened while a note is typed: the note is kept, the window has its keys
        // back, and the panel and the bar show the new one's marks.
        const std::string call = form.Session().Recording();
        QTest::keyClick(form.ShellListView1, Qt::Key_M);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cut off"));
        form.OpenRecording(Bytes(folder_.path() + QStringLiteral("/P-0003.DAT")));
        QVERIFY(window.Playing());
        QTRY_VERIFY(!form.lvMarks->Editing());
        QCOMPARE(form.lvMarks->topLevelItemCount(), 0);
        QVERIFY(form.TrackBar1->Marks().empty());
        form.OpenRecording(call);
        QVERIFY(window.Playing());
        const std::vector<recplay::Mark> kept = form.Session().Marks();
        QVERIFY(std::any_of(kept.begin(), kept.end(), [](const auto& mark) { return mark.note == "cut off"; }));
        QTest::keyClick(form.ShellListView1, Qt::Key_Space);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        QCOMPARE(boxes.messages, QStringList());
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
        QTest::addColumn<bool>("locked");
        QTest::newRow("locked by another player") << true;
        QTest::newRow("not a database") << false;
    }
    void aDatabaseThatCannotBeUsedIsReportedOnceAndPlayGoesOn() {
        QFETCH(bool, locked);
        QTemporaryDir data;
        const std::string database = Bytes(data.path() + QStringLiteral("/marks.sqlite"));
        sqlite3* other = nullptr;
        if (locked) {
            MarksStore created;
            QVERIFY(created.Open(database));
            created.Close();
            QCOMPARE(sqlite3_open(database.c_str(), &other), SQLITE_OK);
            // The database keeps a write-ahead log, where a writer never stops a reader: only a program
            // that takes the file for itself (SQLite's exclusive locking mode) keeps the player out.
            QCOMPARE(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM resume; COMMIT",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        } else {
            QFile damaged(QString::fromStdString(database));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(QByteArray(4096, 'x'));
        }

        recplay::testing::ErrorBoxes boxes;
        {
            TestWindow window(Bytes(folder_.path()), data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            Play(window, folder_.path(), QStringLiteral("0001.DAT"));
            QTRY_COMPARE(boxes.messages.size(), 1);
            const QString said = locked ? QStringLiteral("另一个播放器正在使用它") : QStringLiteral("文件已损坏");
            QVERIFY2(boxes.messages[0].contains(said), qPrintable(boxes.messages[0]));

            // No mark, no second box, and everything else as ever.
            QTest::keyClick(form.ShellListView1, Qt::Key_M);
            QVERIFY(!form.lvMarks->Editing());
            QCOMPARE(form.lvMarks->topLevelItemCount(), 0);
            QTest::keyClick(form.ShellListView1, Qt::Key_Space);
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
            QTest::keyClick(form.ShellListView1, Qt::Key_Space);
            Play(window, folder_.path(), QStringLiteral("P-0003.DAT"));
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        }
        QCoreApplication::processEvents();
        QCOMPARE(boxes.messages.size(), 1);
        sqlite3_close(other);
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
