// The window's keys in every place the focus can be, the session playing into a test sink: what a key does in
// the folder tree, the list, the seek bar, the player's buttons, the speed control and the name
// editor. The player keys work everywhere but in the name editor, which gets them as text.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

using recplay::TForm1;
using recplay::TMPModes;
using recplay::testing::TestWindow;

namespace {

// Each focus names a widget the key is sent to; FocusName looks up its label by the enumerator's
// underlying value, so the seven enumerators and the seven labels must stay in the same order.
enum class Focus { Tree, List, Bar, Buttons, Speed, NextBox, Editor };
// Each effect is the state checked after the one key, measured from the state every case starts
// from: 0001.DAT paused at 0, V-0002.DAT selected, 1x, unity volume and the next box unticked.
enum class Effect {
    PlaysOrPauses,  // the paused recording plays
    Stops,          // the focused Stop button
    OpensSelected,  // V-0002.DAT, the selected one, plays
    OpensNext,      // P-0003.DAT, after 0001.DAT which plays
    OpensPrevious,  // nothing before 0001.DAT: nothing changes
    Skips,          // 5 s ahead
    Faster,         // 1.25x
    Louder,         // +3 dB
    Typed,          // into the editor; nothing else changes
    EditsName,      // the name editor opens
    Ticks,          // the focused check box "play the next" is ticked; nothing else changes
};

// The value is used directly as an index, so Focus::NextBox (5) yields "next box".
const char* FocusName(Focus focus) {
    constexpr const char* names[] = {"tree", "list", "bar", "buttons", "speed", "next box", "editor"};
    return names[static_cast<int>(focus)];
}

// The open name editor; closed ones linger hidden until they are deleted.
QLineEdit* OpenEditor(TForm1& form) {
    // Closed editors can still be children of the list but hidden, so only a visible one counts;
    // nullptr is how the tests tell that no editor is open.
    for (QLineEdit* editor : form.ShellListView1->findChildren<QLineEdit*>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

// This is the part of FilePath after the last '/', so an open ".../0001.DAT" compares equal to
// "0001.DAT".
QString Playing(TForm1& form) {
    return form.FilePath().section(u'/', -1);
}

}  // namespace

class KeysTest : public QObject {
    Q_OBJECT
private slots:
    // The test is driven by a table: each case restores the start state, focuses one widget, sends
    // one key combination and checks only the effect listed for it.
    void eachKeyDoesItsOneThingWhereverTheFocusIsButInTheNameEditor() {
        // Any error box shown during a case lands in boxes.messages, which must stay empty after
        // every case.
        recplay::testing::ErrorBoxes boxes;
        QTemporaryDir dir;
        // The test relies on the list showing these as 0001.DAT, P-0003.DAT, V-0002.DAT: "next"
        // after 0001.DAT is P-0003.DAT and nothing comes before 0001.DAT.
        for (const char* name : {"0001.DAT", "P-0003.DAT", "V-0002.DAT"})
            QVERIFY(QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(name),
                                dir.path() + u'/' + QLatin1String(name)));
        TestWindow window(QFile::encodeName(dir.path()).toStdString());
        TForm1& form = window.form();
        form.show();
        // The form is made the active window before waiting, so that the key clicks reach its
        // focused widgets.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));

        // Each QKeyCombination holds the key and its modifiers; they are split again when the key
        // is sent.
        const struct {
            Focus focus;
            QKeyCombination key;
            Effect effect;
        } cases[] = {
            {Focus::Tree, QKeyCombination(Qt::Key_Space), Effect::PlaysOrPauses},
            {Focus::List, QKeyCombination(Qt::Key_Space), Effect::PlaysOrPauses},
            {Focus::Bar, QKeyCombination(Qt::Key_Space), Effect::PlaysOrPauses},
            {Focus::Speed, QKeyCombination(Qt::Key_Space), Effect::PlaysOrPauses},
            {Focus::Buttons, QKeyCombination(Qt::Key_Space), Effect::Stops},
            {Focus::NextBox, QKeyCombination(Qt::Key_Space), Effect::Ticks},
            {Focus::NextBox, QKeyCombination(Qt::Key_N), Effect::OpensNext},
            {Focus::Editor, QKeyCombination(Qt::Key_Space), Effect::Typed},
            {Focus::List, QKeyCombination(Qt::Key_Return), Effect::OpensSelected},
            {Focus::Tree, QKeyCombination(Qt::Key_Return), Effect::OpensSelected},
            {Focus::Bar, QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter), Effect::OpensSelected},
            {Focus::Buttons, QKeyCombination(Qt::Key_Return), Effect::Stops},
            {Focus::List, QKeyCombination(Qt::Key_N), Effect::OpensNext},
            {Focus::Bar, QKeyCombination(Qt::Key_N), Effect::OpensNext},
            {Focus::List, QKeyCombination(Qt::Key_P), Effect::OpensPrevious},
            {Focus::Editor, QKeyCombination(Qt::Key_N), Effect::Typed},
            {Focus::List, QKeyCombination(Qt::Key_Right), Effect::Skips},
            {Focus::Bar, QKeyCombination(Qt::Key_Right), Effect::Skips},
            {Focus::Bar, QKeyCombination(Qt::Key_PageUp), Effect::Skips},  // 30 s: to the end of 12 s
            {Focus::Tree, QKeyCombination(Qt::ControlModifier, Qt::Key_Right), Effect::Skips},
            {Focus::Buttons, QKeyCombination(Qt::ControlModifier, Qt::Key_Right), Effect::Skips},
            {Focus::Editor, QKeyCombination(Qt::ControlModifier, Qt::Key_Right), Effect::Typed},
            {Focus::Bar, QKeyCombination(Qt::Key_BracketRight), Effect::Faster},
            {Focus::Editor, QKeyCombination(Qt::Key_BracketRight), Effect::Typed},
            {Focus::Speed, QKeyCombination(Qt::ControlModifier, Qt::Key_Up), Effect::Louder},
            {Focus::Editor, QKeyCombination(Qt::ControlModifier, Qt::Key_Up), Effect::Typed},
            {Focus::List, QKeyCombination(Qt::Key_F2), Effect::EditsName},
            {Focus::Bar, QKeyCombination(Qt::Key_F2), Effect::EditsName},
        };
        // The label, such as "Space in the tree", goes into every failure message so a failing
        // case can be found.
        for (const auto& c : cases) {
            const QString what =
                QStringLiteral("%1 in the %2").arg(QKeySequence(c.key).toString(), QLatin1String(FocusName(c.focus)));
            // 0001.DAT open and paused at its start, V-0002.DAT selected, 1x, 0 dB.
            form.Session().SetSpeed(1.0);
            form.Session().SetVolumeStep(recplay::ReviewSession::kUnityVolume);
            form.cbNext->setChecked(false);
            // A case that opened another recording, or one that left the session closed, makes the
            // test reopen 0001.DAT, with up to 10 s for it to open.
            if (Playing(form) != QStringLiteral("0001.DAT") || !form.Session().IsOpen()) {
                QVERIFY(form.ShellListView1->SelectByName(QStringLiteral("0001.DAT")));
                form.OpenSelected();
                QVERIFY(QTest::qWaitFor([&] { return form.Session().IsOpen(); }, 10000));
            }
            // Play then Pause then Seek(0) ends in mpPaused at position 0 whatever the last case
            // left: playing, stopped or skipped.
            form.Session().Play();
            form.Session().Pause();
            form.Session().Seek(0);
            // Selecting V-0002.DAT while 0001.DAT is open is what lets OpensSelected be told apart
            // from simply resuming 0001.DAT.
            QVERIFY(form.ShellListView1->SelectByName(QStringLiteral("V-0002.DAT")));

            // The editor stays null except in the Editor and EditsName cases; when it is set, it
            // is closed with Escape after the checks.
            QLineEdit* editor = nullptr;
            QWidget* target = nullptr;
            switch (c.focus) {
                case Focus::Tree: target = form.ShellTreeView1; break;
                case Focus::List: target = form.ShellListView1; break;
                case Focus::Bar: target = form.TrackBar1; break;
                case Focus::Speed: target = form.cbSpeed; break;
                case Focus::NextBox: target = form.cbNext; break;
                // The player takes tab focus and then gets End; the Stops cases rely on the Stop
                // button being focused after that.
                case Focus::Buttons:
                    target = form.MediaPlayer1;
                    form.MediaPlayer1->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(target, Qt::Key_End);  // Stop
                    break;
                // F2 opens the editor on the selected V-0002.DAT. The text is set to "X" with the
                // cursor at 0, so any typed character changes the text.
                case Focus::Editor:
                    form.ShellListView1->setFocus();
                    QTest::keyClick(form.ShellListView1, Qt::Key_F2);
                    editor = OpenEditor(form);
                    QVERIFY2(editor != nullptr, qPrintable(what));
                    editor->setText(QStringLiteral("X"));
                    editor->setCursorPosition(0);
                    target = editor;
                    break;
            }
            // Focus is requested for every target and then waited for, up to 2 s, before the key
            // is sent.
            target->setFocus();
            QVERIFY2(QTest::qWaitFor([&] { return target->hasFocus(); }, 2000), qPrintable(what));
            QTest::keyClick(target, c.key.key(), c.key.keyboardModifiers());

            // This is true only when nothing the player keys affect has moved from the start
            // state. Opening the editor or ticking the box leaves it true.
            const auto same = [&] {
                return Playing(form) == QStringLiteral("0001.DAT") && form.MediaPlayer1->Mode() == TMPModes::mpPaused &&
                       form.Session().Position() == 0 && form.Session().Speed() == 1.0 &&
                       form.Session().VolumeStep() == recplay::ReviewSession::kUnityVolume;
            };
            switch (c.effect) {
                case Effect::PlaysOrPauses:
                    // The case starts paused, so a play/pause key must leave the player playing.
                    QVERIFY2(form.MediaPlayer1->Mode() == TMPModes::mpPlaying, qPrintable(what));
                    break;
                case Effect::Stops: QVERIFY2(form.MediaPlayer1->Mode() == TMPModes::mpStopped, qPrintable(what)); break;
                // The file name is checked at once. Playback may take longer to start, so up to 10
                // s is allowed for it.
                case Effect::OpensSelected:
                case Effect::OpensNext: {
                    const QString expected =
                        c.effect == Effect::OpensNext ? QStringLiteral("P-0003.DAT") : QStringLiteral("V-0002.DAT");
                    QVERIFY2(Playing(form) == expected, qPrintable(what + u' ' + Playing(form)));
                    QVERIFY(QTest::qWaitFor([&] { return form.MediaPlayer1->Mode() == TMPModes::mpPlaying; }, 10000));
                    break;
                }
                // P on the first recording has nothing to open, so the start state must be
                // untouched.
                case Effect::OpensPrevious: QVERIFY2(same(), qPrintable(what)); break;
                // Skipping must not start playback. PageUp's 30 s stops at the end of the 12 s
                // recording, which is still at least 5000 ms.
                case Effect::Skips:
                    QVERIFY2(form.Session().Position() >= 5000 && form.MediaPlayer1->Mode() != TMPModes::mpPlaying,
                             qPrintable(what + u' ' + QString::number(form.Session().Position())));
                    break;
                case Effect::Faster: QVERIFY2(form.Session().Speed() == 1.25, qPrintable(what)); break;
                case Effect::Louder:
                    QVERIFY2(form.Session().VolumeStep() == recplay::ReviewSession::kUnityVolume + 3, qPrintable(what));
                    break;
                // The key went to the editor as text: the player is unchanged and the editor is
                // still open. Only unmodified keys must have changed the "X", since Ctrl
                // combinations may insert nothing.
                case Effect::Typed:
                    QVERIFY2(same(), qPrintable(what));
                    QVERIFY2(editor->isVisible(), qPrintable(what));
                    if (c.key.keyboardModifiers() == Qt::NoModifier)
                        QVERIFY2(editor->text() != QStringLiteral("X"), qPrintable(what + u' ' + editor->text()));
                    break;
                // Space on the focused box ticks it without touching playback.
                case Effect::Ticks: QVERIFY2(form.cbNext->isChecked() && same(), qPrintable(what)); break;
                // The editor that was found is kept in editor so that the Escape step after the
                // checks closes it.
                case Effect::EditsName: {
                    QLineEdit* opened = OpenEditor(form);
                    QVERIFY2(opened != nullptr, qPrintable(what));
                    QVERIFY2(same(), qPrintable(what));
                    editor = opened;
                    break;
                }
            }
            // Escape leaves the editor without renaming; the display names compared after the loop
            // confirm that no file was renamed.
            if (editor != nullptr) {
                QTest::keyClick(editor, Qt::Key_Escape);
                QVERIFY2(!form.ShellListView1->Editing(), qPrintable(what));
            }
            QCOMPARE(boxes.messages, QStringList());
        }
        // The recordings were never renamed.
        QTRY_COMPARE(
            form.ShellListView1->DisplayNames(),
            (QStringList{QStringLiteral("0001.DAT"), QStringLiteral("P-0003.DAT"), QStringLiteral("V-0002.DAT")}));
    }

    // A click on the selected row, then Space or ]: the name editor never opens, so nothing typed
    // for the player can rename a recording.
    void aClickOnTheSelectedRowOpensNoEditor() {
        // Only one recording is copied, so the selected row is row 0.
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"), dir.path() + QStringLiteral("/0001.DAT")));
        TestWindow window(QFile::encodeName(dir.path()).toStdString());
        TForm1& form = window.form();
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The centre of row 0, in viewport coordinates, is where both clicks land.
        const QPoint row = form.ShellListView1->visualRect(form.ShellListView1->model()->index(0, 0)).center();
        // Qt Test spaces its clicks' timestamps beyond the double-click interval: two clicks, not a
        // double-click.
        QTest::mouseClick(form.ShellListView1->viewport(), Qt::LeftButton, {}, row);
        // The second click falls on a row that is already selected.
        QTest::mouseClick(form.ShellListView1->viewport(), Qt::LeftButton, {}, row);
        // An editor opened by a click on the selected row would come once the double-click
        // interval has passed: looked for until well after that.
        QVERIFY(!QTest::qWaitFor([&] { return form.ShellListView1->Editing(); },
                                 QApplication::doubleClickInterval() + 100));
        // After the clicks, player keys and Return are sent to the list; none of them may open the
        // editor.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_BracketRight, Qt::Key_Return})
            QTest::keyClick(form.ShellListView1, key);
        // The file keeps its name, so nothing was typed into a rename.
        QVERIFY(!form.ShellListView1->Editing());
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/0001.DAT")));
    }

    // A right-click acts on the row under the pointer, the first one too, and every row keeps one
    // height whichever plays, so that a click at row 10 lands on row 10.
    void aRightClickActsOnTheRowUnderThePointerAndRowsKeepOneHeight() {
        // Twelve copies are named 00.DAT to 11.DAT; arg(i, 2, 10, '0') pads 7 to "07", so the
        // names sort in row order.
        QTemporaryDir dir;
        for (int i = 0; i < 12; ++i)
            QVERIFY(QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"),
                                dir.path() + QStringLiteral("/%1.DAT").arg(i, 2, 10, QLatin1Char('0'))));
        TestWindow window(QFile::encodeName(dir.path()).toStdString());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        recplay::TShellListView* list = form.ShellListView1;
        // The list fills in over time, so the count is retried until all 12 rows are there.
        QTRY_COMPARE(list->Count(), 12);
        // This collects the distinct row heights; a set of size one means every row has the same
        // height.
        const auto heights = [&] {
            QSet<int> seen;
            for (int row = 0; row < list->Count(); ++row)
                seen.insert(list->visualRect(list->model()->index(row, 0)).height());
            return seen;
        };
        const QSet<int> before = heights();
        QCOMPARE(before.size(), 1);
        // Opening 00.DAT marks one row as playing, and the set of heights must not change because
        // of it.
        form.OpenRecording(QFile::encodeName(dir.path() + QStringLiteral("/00.DAT")).toStdString());
        QVERIFY(window.Playing());
        QCOMPARE(heights(), before);

        // Row 0 covers the first row. Row 10 checks that a click far down the list lands on the
        // row under the pointer.
        for (const int row : {0, 10}) {
            // Clearing the selection first means that Selected() can only reflect the right-click.
            list->selectionModel()->clearSelection();
            const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
            QString offered;
            // The zero timer runs from the event loop that is spinning while the popup is open. It
            // records the first action's text and presses Return on it.
            QTimer::singleShot(0, list, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    offered = menu->actions().value(0)->text();
                    menu->setActiveAction(menu->actions().value(0));
                    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QApplication::sendEvent(menu, &enter);
                }
            });
            // The event carries the viewport position and that position mapped to global
            // coordinates, as a mouse right-click would.
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &click);
            // An empty text means that no popup menu appeared for this row.
            QVERIFY2(!offered.isEmpty(), qPrintable(QString::number(row)));
            // The row under the pointer is the one selected: for row 10 that is "10.DAT".
            QCOMPARE(list->Selected()->DisplayName(), QStringLiteral("%1.DAT").arg(row, 2, 10, QLatin1Char('0')));
            // The first action opens the name editor. The test waits for it and then closes it
            // with Escape, so the next row starts with no editor open.
            QTRY_VERIFY(OpenEditor(form) != nullptr);
            QTest::keyClick(OpenEditor(form), Qt::Key_Escape);
            QTRY_VERIFY(!list->Editing());
        }
    }
};

RECPLAY_UI_TEST_MAIN(KeysTest)
#include "keys_test.moc"
