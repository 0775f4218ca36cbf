// The media player's buttons in the window: the buttons that answer follow what plays, whoever
// changed it (a button, a key, the session), and each button, clicked or pressed from the keyboard,
// does what its name says. The session plays into a test sink.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

using recplay::TButtonSet;
using recplay::TForm1;
using recplay::TMPBtnType;
using recplay::TMPModes;
using recplay::testing::TestWindow;

namespace {

// Runs the window's media player through tables of steps, each an action followed by checks on the
// mode and on which buttons answer. `Opened` copies one sample into a fresh temporary folder,
// opens it in a shown `TestWindow`, waits for play, then stops and seeks to 0, so both tests start
// stopped at the beginning. The first test mixes button clicks, a key and direct session calls.
// The second only presses the focused button from the keyboard, moving the focus with arrows from
// Play. Each test collects error boxes and ends by requiring that none came up.
constexpr TButtonSet kNone;
constexpr TButtonSet kPlayOnly = TMPBtnType::btPlay;
// Starting from a `TButtonSet` makes each `|` add a button to a set rather than combine bare
// button values.
constexpr TButtonSet kPauseStop = TButtonSet(TMPBtnType::btPause) | TMPBtnType::btStop;
constexpr TButtonSet kAll = TButtonSet(TMPBtnType::btPlay) | TMPBtnType::btPause | TMPBtnType::btStop;

// A shown window with P-0003.DAT (8.96 s) of its folder open, stopped at its start.
struct Opened {
    // Declared before `window`, so the folder outlives the window: members are destroyed in
    // reverse order, and the window never outlasts the recordings it reads.
    QTemporaryDir folder;
    std::unique_ptr<TestWindow> window;

    bool Open() {
        const QString path = folder.path() + QStringLiteral("/P-0003.DAT");
        // The copy goes into an empty temporary folder; any failure returns false and fails the
        // caller's `QVERIFY`.
        if (!QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/P-0003.DAT"), path))
            return false;
        window = std::make_unique<TestWindow>(QFile::encodeName(folder.path()).toStdString());
        TForm1& form = window->form();
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        form.OpenRecording(QFile::encodeName(path).toStdString());
        // Play is the sign that the recording opened; `Stop` and `Seek(0)` then put every test at
        // the same starting point.
        if (!window->Playing())
            return false;
        form.Session().Stop();
        form.Session().Seek(0);
        // True only once the stop has reached the player's own mode, not just the session's.
        return form.MediaPlayer1->Mode() == TMPModes::mpStopped;
    }
};

}  // namespace

class MediaPlayerTest : public QObject {
    Q_OBJECT
private slots:
    void buttonsFollowTheStateWhoeverChangedItAndEachDoesWhatItsNameSays() {
        recplay::testing::ErrorBoxes boxes;
        Opened opened;
        QVERIFY(opened.Open());
        TestWindow& window = *opened.window;
        TForm1& form = window.form();
        recplay::ReviewSession& session = form.Session();
        recplay::TMediaPlayer* player = form.MediaPlayer1;
        // Each call returns a closure holding `player` and `button` by value, so table entries can
        // be built up front and run later. The press lands at the centre of that button's
        // rectangle.
        const auto click = [&](TMPBtnType button) {
            return [player, button] {
                QTest::mouseClick(player, Qt::LeftButton, {}, player->ButtonRect(button).center());
            };
        };
        const struct {
            const char* what;
            std::function<void()> act;
            TMPModes mode;
            TButtonSet answering;
            // An empty function means the position is not checked; the loop tests it as a bool
            // before calling it.
            std::function<bool()> where;  // the position afterwards, when it matters
        } steps[] = {
            {"opened", [] {}, TMPModes::mpStopped, kPlayOnly, {}},
            {"grey Pause while stopped", click(TMPBtnType::btPause), TMPModes::mpStopped, kPlayOnly, {}},
            {"grey Stop while stopped", click(TMPBtnType::btStop), TMPModes::mpStopped, kPlayOnly, {}},
            {"the session's Play", [&] { session.Play(); }, TMPModes::mpPlaying, kPauseStop, {}},
            {"grey Play while playing", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop, {}},
            {"Space pauses",
             [&] { QTest::keyClick(form.ShellListView1, Qt::Key_Space); },
             TMPModes::mpPaused,
             kAll,
             {}},
            {"Pause while paused resumes", click(TMPBtnType::btPause), TMPModes::mpPlaying, kPauseStop, {}},
            {"Pause again", click(TMPBtnType::btPause), TMPModes::mpPaused, kAll, {}},
            {"a seek while paused", [&] { session.Seek(1000); }, TMPModes::mpPaused, kAll,
             [&] { return session.Position() == 1000; }},
            {"Play resumes at the sought place", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop,
             [&] { return session.Position() == 1000; }},
            {"Stop while playing",
             [&] {
                 // Play resumed at 1000, so 500 ms more puts the stop at 1500, as the check below
                 // expects.
                 window.Advance(500);
                 click(TMPBtnType::btStop)();
             },
             TMPModes::mpStopped, kPlayOnly, [&] { return session.Position() == 1500; }},
            {"Play", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop, {}},
            {"Pause, then Stop while paused",
             [&] {
                 click(TMPBtnType::btPause)();
                 click(TMPBtnType::btStop)();
             },
             TMPModes::mpStopped,
             kPlayOnly,
             {}},
            {"played to the end",
             [&] {
                 // Seeking to 200 ms before the end and advancing 400 ms runs past the end by 200.
                 // Play should then stop with the position clamped at `Length()`.
                 session.Play();
                 session.Seek(session.Length() - 200);
                 window.Advance(400);
             },
             TMPModes::mpStopped, kPlayOnly, [&] { return session.Position() == session.Length(); }},
            {"Play at the end starts again", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop,
             [&] { return session.Position() == 0; }},
            {"closed", [&] { session.Close(); }, TMPModes::mpNotReady, kNone, {}},
            {"every button grey", click(TMPBtnType::btPlay), TMPModes::mpNotReady, kNone, {}},
        };
        // Order matters: each step starts from the mode and position the previous one left.
        for (const auto& step : steps) {
            step.act();
            QVERIFY2(player->Mode() == step.mode, step.what);
            QVERIFY2(player->ActiveButtons() == step.answering, step.what);
            if (step.where)
                QVERIFY2(step.where(),
                         qPrintable(QStringLiteral("%1: at %2").arg(QLatin1String(step.what)).arg(session.Position())));
        }
        QCOMPARE(boxes.messages, QStringList());
    }

    // A keyboard user tabs to the buttons, picks one with the arrows and presses Space or Enter: the
    // buttons answer as they do to the mouse, whatever the stored enabled set says. The focus starts
    // on Play; each step moves it by `moves` (negative: left) before pressing.
    void theKeyboardPressesTheFocusedButtonOnlyWhenItIsNotGrey() {
        recplay::testing::ErrorBoxes boxes;
        Opened opened;
        QVERIFY(opened.Open());
        TForm1& form = opened.window->form();
        recplay::TMediaPlayer* player = form.MediaPlayer1;
        // The stored set leaves out Play, yet the first step below expects Space on Play to start
        // it. What answers follows the mode, not this set.
        player->SetEnabledButtons(kPauseStop);  // what the window stores after a double-click
        player->setFocus(Qt::TabFocusReason);
        // Home puts the focus on Play, the left end, so every `moves` value counts from there.
        QTest::keyClick(player, Qt::Key_Home);
        const struct {
            const char* what;
            int moves;
            Qt::Key key;
            TMPModes mode;
        } steps[] = {
            {"Play, though not in the stored set", 0, Qt::Key_Space, TMPModes::mpPlaying},
            {"grey Play while playing", 0, Qt::Key_Space, TMPModes::mpPlaying},
            {"Pause", 1, Qt::Key_Space, TMPModes::mpPaused},
            {"Pause again resumes", 0, Qt::Key_Return, TMPModes::mpPlaying},
            {"Pause", 0, Qt::Key_Enter, TMPModes::mpPaused},
            {"Play resumes a pause", -1, Qt::Key_Space, TMPModes::mpPlaying},
            {"Stop", 2, Qt::Key_Space, TMPModes::mpStopped},
            {"grey Stop while stopped", 0, Qt::Key_Space, TMPModes::mpStopped},
            {"grey Pause while stopped", -1, Qt::Key_Return, TMPModes::mpStopped},
        };
        for (const auto& step : steps) {
            // Moves are relative to the last focused button. After "Play resumes a pause" (Pause
            // −1 → Play), "Stop" moves +2 through Pause to Stop, and the final −1 lands on Pause.
            for (int i = 0; i < std::abs(step.moves); ++i)
                QTest::keyClick(player, step.moves > 0 ? Qt::Key_Right : Qt::Key_Left);
            QTest::keyClick(player, step.key);
            QVERIFY2(player->Mode() == step.mode, step.what);
        }
        // None of these presses, grey or not, may raise an error box.
        QCOMPARE(boxes.messages, QStringList());
    }
};

RECPLAY_UI_TEST_MAIN(MediaPlayerTest)
#include "media_player_test.moc"
