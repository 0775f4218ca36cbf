// The media player against real WAV files and real sound: a PulseAudio server of this process's own
// whose null sink plays in real time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <numbers>
#include <sys/stat.h>
#include <vector>

#include "player/media_player.h"
#include "tests/player/player_test_support.h"
#include "tests/support/scoped_environment.h"

namespace recplay {

// gtest uses this to print modes in failure messages. The names are looked up by the mode's value,
// so their order must follow the enumerators' order.
void PrintTo(TMPModes mode, std::ostream* out) {
    static constexpr const char* kNames[] = {"mpNotReady", "mpStopped", "mpPlaying", "mpPaused"};
    *out << kNames[static_cast<int>(mode)];
}

namespace {

// These are the answering sets the tests check: Play only when stopped, Pause and Stop while
// playing, all three while paused.
constexpr TButtonSet kPlayOnly = TMPBtnType::btPlay;
constexpr TButtonSet kPauseStop = TButtonSet(TMPBtnType::btPause) | TMPBtnType::btStop;
constexpr TButtonSet kAll = TButtonSet(TMPBtnType::btPlay) | TMPBtnType::btPause | TMPBtnType::btStop;

using test::Bytes;
using test::ToneWav;
using test::WaitFor;
using test::WriteFile;

// Returns the EMCIDeviceError message, or "(no error)" so that a call which does not throw still
// gives a readable mismatch. Other exceptions pass through.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EMCIDeviceError& error) {
        return error.what();
    }
    return "(no error)";
}

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The player is given a size and shown so its buttons have rectangles that mouse clicks
        // can hit.
        player_.resize(85, 30);
        player_.show();
    }

    QString PathOf(const QString& name) const { return dir_.filePath(name); }

    // Opens a tone of `milliseconds` written to a fresh file.
    void OpenTone(int milliseconds, const QString& name = QStringLiteral("tmp.wav")) {
        WriteFile(PathOf(name), ToneWav(milliseconds));
        player_.SetFileName(PathOf(name));
        player_.Open();
    }

    void Click(TMPBtnType button) {
        QTest::mouseClick(&player_, Qt::LeftButton, {}, player_.ButtonRect(button).center());
    }

    // dir_ is declared before player_, so the player is destroyed first and closes its file before
    // the folder is removed.
    QTemporaryDir dir_;
    TMediaPlayer player_;
};

TEST_F(MediaPlayerTest, WithNoFileOpenEveryDeviceOperationRaisesNoMciDeviceOpen) {
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Play", [&] { player_.Play(); }},           {"Pause", [&] { player_.Pause(); }},
        {"Stop", [&] { player_.Stop(); }},           {"SetPosition", [&] { player_.SetPosition(100); }},
        {"Length", [&] { (void)player_.Length(); }},
    };
    // Each operation that needs an open device throws the same message.
    for (const auto& [name, call] : operations)
        EXPECT_EQ(ErrorOf(call), "No MCI device open") << name;

    // Close, button settings and the read-only queries work with nothing open and do not throw.
    EXPECT_NO_THROW(player_.Close());
    EXPECT_NO_THROW(player_.SetEnabledButtons(kPauseStop));
    EXPECT_EQ(player_.EnabledButtons(), kPauseStop);
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Mode(), TMPModes::mpNotReady);
    EXPECT_FALSE(player_.IsOpen());
    EXPECT_EQ(player_.ActiveButtons(), TButtonSet());
}

TEST_F(MediaPlayerTest, OpenThatFailsRaisesTheReasonAndLeavesThePlayerClosed) {
    QByteArray stereo = Bytes(MakeWavHeader(800));
    // Byte 22 of a standard WAV header is the channel count.
    stereo[22] = 2;  // channels
    QByteArray cdRate = Bytes(MakeWavHeader(800));
    // The sample rate is a little-endian field at byte 24, so 44100 (0xAC44) is written as 0x44
    // and then 0xAC.
    cdRate[24] = static_cast<char>(0x44);  // 44100 = 0xAC44
    cdRate[25] = static_cast<char>(0xAC);
    WriteFile(PathOf(QStringLiteral("text.wav")), "just some text, long enough to be a header\n");
    WriteFile(PathOf(QStringLiteral("stereo.wav")), stereo + QByteArray(800, '\0'));
    WriteFile(PathOf(QStringLiteral("cd.wav")), cdRate + QByteArray(800, '\0'));
    // Thirty bytes end partway through the format chunk.
    WriteFile(PathOf(QStringLiteral("cut.wav")), Bytes(MakeWavHeader(800)).left(30));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.wav")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(PathOf(QStringLiteral("fifo.wav"))).constData(), 0600), 0);

    const struct {
        QString name;
        std::string error;
    } cases[] = {
        {QStringLiteral("missing.wav"), "No such file or directory"},
        {QStringLiteral("folder.wav"), "Is a directory"},
        {QStringLiteral("fifo.wav"), "The file is not a regular file"},  // and does not hang
        {QStringLiteral("text.wav"), "The file is not a RIFF/WAVE file"},
        {QStringLiteral("cut.wav"), "The WAV file's format chunk is cut short"},
        {QStringLiteral("stereo.wav"),
         "The WAV file holds format 1, 2 channel(s), 8000 samples per second, 16 bits; only 16-bit "
         "mono PCM at 8000 samples per second can be played"},
        {QStringLiteral("cd.wav"),
         "The WAV file holds format 1, 1 channel(s), 44100 samples per second, 16 bits; only 16-bit "
         "mono PCM at 8000 samples per second can be played"},
    };
    // A good file is opened first, so each failure is seen to leave a previously open player
    // closed, and not merely still closed.
    OpenTone(500, QStringLiteral("good.wav"));
    for (const auto& c : cases) {
        player_.SetFileName(PathOf(c.name));
        EXPECT_EQ(ErrorOf([&] { player_.Open(); }), c.error) << c.name.toStdString();
        EXPECT_FALSE(player_.IsOpen());
        EXPECT_EQ(player_.Mode(), TMPModes::mpNotReady);
        // After a failed Open, Play behaves exactly as when nothing was ever opened.
        EXPECT_EQ(ErrorOf([&] { player_.Play(); }), "No MCI device open");
    }
}

TEST_F(MediaPlayerTest, OpenLeavesTheDeviceStoppedAtZeroWithOnlyPlayAnswering) {
    // The spy is attached before Open, so it sees every mode change Open makes, and that turns out
    // to be exactly one.
    QSignalSpy modes(&player_, &TMediaPlayer::ModeChanged);
    OpenTone(2000);
    EXPECT_TRUE(player_.IsOpen());
    // Length and position are in milliseconds: a 2000 ms tone has a length of 2000.
    EXPECT_EQ(player_.Length(), 2000);
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);
    ASSERT_EQ(modes.size(), 1);
    EXPECT_EQ(modes[0][0].value<TMPModes>(), TMPModes::mpStopped);
}

TEST_F(MediaPlayerTest, PlayFollowsTheClockPauseHoldsAndResumeGoesOn) {
    OpenTone(3000);
    QElapsedTimer clock;
    clock.start();
    player_.Play();
    // Play returning within 500 ms shows it starts the sound and returns, rather than playing the
    // whole 3 s.
    EXPECT_LT(clock.elapsed(), 500) << "Play must return at once, not when the sound ends";
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    // The position moves, and never ahead of the time played.
    ASSERT_TRUE(WaitFor([&] { return player_.Position() >= 300; }, 3000));
    const qint64 played = player_.Position();
    // The 50 ms allowance covers timer granularity, not playing ahead of real time.
    EXPECT_LE(played, clock.elapsed() + 50);

    player_.Pause();
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    const qint64 held = player_.Position();
    // The scenario: time passes in the pause, longer than the position is ever told on by the clock
    // between two answers of the server (200 ms).
    QTest::qWait(300);
    // Over 300 ms of pause, which is longer than the 200 ms the position can be moved on by the
    // clock, the position must not move.
    EXPECT_EQ(player_.Position(), held);

    player_.Pause();  // toggles back
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    // After resuming, the position must pass the held value by more than 200 ms within 1.5 s.
    EXPECT_TRUE(WaitFor([&] { return player_.Position() > held + 200; }, 1500));
}

TEST_F(MediaPlayerTest, SeekWhilePausedOrStoppedMovesThePositionAndPlayStartsThere) {
    OpenTone(4000);
    player_.SetPosition(1000);  // stopped
    EXPECT_EQ(player_.Position(), 1000);
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);

    player_.Play();
    ASSERT_TRUE(WaitFor([&] { return player_.Position() > 1000; }, 3000)) << "plays from the place sought";
    player_.Pause();
    player_.SetPosition(2500);
    EXPECT_EQ(player_.Position(), 2500);
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    QElapsedTimer clock;
    clock.start();
    player_.Play();
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    // Play from a pause starts at the sought 2500 and never goes back behind it.
    EXPECT_GE(player_.Position(), 2500);
    ASSERT_TRUE(WaitFor([&] { return player_.Position() > 2500; }, 3000));
    // The upper bound is the sought place plus the real time since Play plus 50 ms, so play did
    // not skip ahead.
    EXPECT_LE(player_.Position(), 2500 + clock.elapsed() + 50) << "from 2500 on, not from further";

    // Seeks are kept within the file.
    player_.Stop();
    // A negative seek is kept at 0, and a seek past the end is kept at the 4000 ms length.
    player_.SetPosition(-5);
    EXPECT_EQ(player_.Position(), 0);
    player_.SetPosition(99999);
    EXPECT_EQ(player_.Position(), 4000);
}

TEST_F(MediaPlayerTest, PlayToTheEndStopsAtTheEndAndPlayThenStartsAgainFromZero) {
    OpenTone(2000);
    // Starting at 1600 of 2000 ms leaves 400 ms to play, well within the 3 s wait.
    player_.SetPosition(1600);
    QSignalSpy modes(&player_, &TMediaPlayer::ModeChanged);
    player_.Play();
    ASSERT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 3000));
    EXPECT_EQ(player_.Position(), player_.Length());
    // The two changes are to Playing and then to Stopped; the spy was attached after the seek, so
    // that seek is not counted.
    ASSERT_EQ(modes.size(), 2);
    EXPECT_EQ(modes[1][0].value<TMPModes>(), TMPModes::mpStopped);

    QElapsedTimer clock;
    clock.start();
    // Play at the end starts again from zero, with the same real-time bound as before.
    player_.Play();  // AutoRewind
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    ASSERT_TRUE(WaitFor([&] { return player_.Position() > 0; }, 3000));
    EXPECT_LE(player_.Position(), clock.elapsed() + 50) << "from zero";

    // A seek to the length during play must end play at the end, within 1 s.
    player_.SetPosition(player_.Length());  // a seek to the end during play ends it
    EXPECT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 1000));
    EXPECT_EQ(player_.Position(), player_.Length());
}

TEST_F(MediaPlayerTest, ABusyWindowStarvesTheSoundButDoesNotEndThePlay) {
    OpenTone(1500);
    player_.Play();
    ASSERT_TRUE(WaitFor([&] { return player_.Position() > 0; }, 3000));
    QElapsedTimer busy;  // the scenario: the user-interface thread is held up
    busy.start();
    // The loop keeps this thread busy for 500 ms without handling events, so the sound is not fed.
    while (busy.elapsed() < 500) {
    }
    QCoreApplication::processEvents();  // what came meanwhile, the timers that fell due among it
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    // After the stall the player is still playing and its position is still short of 1300 of 1500
    // ms, so the starved time did not end the play.
    EXPECT_LT(player_.Position(), 1300);
    ASSERT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 3000));
    // Play still reaches the exact end once the thread is free again.
    EXPECT_EQ(player_.Position(), 1500);
}

TEST_F(MediaPlayerTest, AnEmptyRecordingEndsAsSoonAsItPlays) {
    // A header that claims no data gives a zero-length recording.
    WriteFile(PathOf(QStringLiteral("empty.wav")), Bytes(MakeWavHeader(0)));
    player_.SetFileName(PathOf(QStringLiteral("empty.wav")));
    player_.Open();
    EXPECT_EQ(player_.Length(), 0);
    player_.Play();
    // Playing it stops at once, at position 0.
    EXPECT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 1000));
    EXPECT_EQ(player_.Position(), 0);
}

TEST_F(MediaPlayerTest, CloseLetsGoOfTheFileSoItCanBeReplaced) {
    OpenTone(2000);
    player_.Play();
    // The position moving shows the file is being read when Close is called.
    ASSERT_TRUE(WaitFor([&] { return player_.Position() > 0; }, 3000)) << "the file is in use";
    player_.Close();
    EXPECT_FALSE(player_.IsOpen());
    EXPECT_EQ(player_.Mode(), TMPModes::mpNotReady);
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.ActiveButtons(), TButtonSet());
    // A second Close is harmless.
    EXPECT_NO_THROW(player_.Close());

    // No descriptor of this process still refers to the file.
    const QString target = QFileInfo(PathOf(QStringLiteral("tmp.wav"))).canonicalFilePath();
    // Each entry in /proc/self/fd is a link to something this process has open; none of them may
    // point at the closed file.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        EXPECT_NE(fd.symLinkTarget(), target);

    ASSERT_TRUE(QFile::remove(PathOf(QStringLiteral("tmp.wav"))));
    // The new tone's length, 1000 ms, shows the player reads the file written under the same name
    // and not what it read before.
    OpenTone(1000);  // rewritten under the same name
    EXPECT_EQ(player_.Length(), 1000);
}

TEST_F(MediaPlayerTest, ButtonsFollowTheStateWhoeverChangedItAndEachDoesWhatItsNameSays) {
    OpenTone(3000);
    // click returns a closure, so each row's action runs when its turn comes and not when the
    // table is built.
    const auto click = [&](TMPBtnType button) { return [this, button] { Click(button); }; };
    const auto stopped = [&] { return player_.Mode() == TMPModes::mpStopped; };
    const struct {
        const char* what;
        std::function<void()> act;
        TMPModes mode;
        TButtonSet answering;
        // Empty when the position does not matter; otherwise a check of the position after the
        // step.
        std::function<bool()> where;  // the position afterwards, when it matters
    } steps[] = {
        {"opened", [] {}, TMPModes::mpStopped, kPlayOnly, {}},
        {"grey Pause while stopped", click(TMPBtnType::btPause), TMPModes::mpStopped, kPlayOnly, {}},
        {"grey Stop while stopped", click(TMPBtnType::btStop), TMPModes::mpStopped, kPlayOnly, {}},
        {"a handler's Play", [&] { player_.Play(); }, TMPModes::mpPlaying, kPauseStop, {}},
        {"grey Play while playing", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop, {}},
        {"a handler's Pause", [&] { player_.Pause(); }, TMPModes::mpPaused, kAll, {}},
        {"a handler's Pause again resumes", [&] { player_.Pause(); }, TMPModes::mpPlaying, kPauseStop, {}},
        {"Pause", click(TMPBtnType::btPause), TMPModes::mpPaused, kAll, {}},
        {"Pause while paused resumes", click(TMPBtnType::btPause), TMPModes::mpPlaying, kPauseStop, {}},
        {"Pause again", click(TMPBtnType::btPause), TMPModes::mpPaused, kAll, {}},
        {"a seek while paused", [&] { player_.SetPosition(1000); }, TMPModes::mpPaused, kAll,
         [&] { return player_.Position() == 1000; }},
        {"Play resumes at the sought place", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop,
         [&] { return player_.Position() >= 1000 && player_.Position() < 1300; }},
        {"Stop while playing", click(TMPBtnType::btStop), TMPModes::mpStopped, kPlayOnly,
         [&] { return player_.Position() >= 1000; }},
        {"Play", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop, {}},
        {"Pause, then Stop while paused",
         [&] {
             Click(TMPBtnType::btPause);
             Click(TMPBtnType::btStop);
         },
         TMPModes::mpStopped,
         kPlayOnly,
         {}},
        {"a handler's Play after Stop", [&] { player_.Play(); }, TMPModes::mpPlaying, kPauseStop, {}},
        {"a seek during play", [&] { player_.SetPosition(2000); }, TMPModes::mpPlaying, kPauseStop,
         [&] { return player_.Position() >= 2000; }},
        {"a seek to the end ends the play",
         [&] {
             player_.SetPosition(player_.Length());
             // The wait's result is ignored; the next check of the mode reports it if play did not
             // stop.
             WaitFor(stopped, 1000);
         },
         TMPModes::mpStopped, kPlayOnly, [&] { return player_.Position() == player_.Length(); }},
        {"Play at the end starts again", click(TMPBtnType::btPlay), TMPModes::mpPlaying, kPauseStop,
         [&] { return player_.Position() < 300; }},
        {"the end of play",
         [&] {
             // From 2800 of 3000 ms, about 200 ms are left to play before the end.
             player_.SetPosition(2800);
             WaitFor(stopped, 2000);
         },
         TMPModes::mpStopped, kPlayOnly, [&] { return player_.Position() == player_.Length(); }},
    };
    // The steps run in order on one player, so each starts from the state the last one left.
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(player_.Mode(), step.mode) << step.what;
        EXPECT_EQ(player_.ActiveButtons(), step.answering) << step.what;
        if (step.where) {
            EXPECT_TRUE(step.where()) << step.what << ": at " << player_.Position();
        }
    }
}

// A keyboard user tabs to the buttons, picks one with the arrows and presses Space or Enter: the
// buttons answer as they do to the mouse, whatever the stored enabled set says. The focus starts
// on Play; each step moves it by `moves` (negative: left) before pressing.
TEST_F(MediaPlayerTest, TheKeyboardPressesTheFocusedButtonOnlyWhenItIsNotGrey) {
    player_.show();
    // This stored set leaves Play out, yet the keys follow the player's state and not this set.
    player_.SetEnabledButtons(kPauseStop);  // what the window stores after a double-click
    player_.setFocus();
    // Nothing open: every button is grey and none raises "No MCI device open".
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(QTest::keyClick(&player_, Qt::Key_Space));
        EXPECT_NO_THROW(QTest::keyClick(&player_, Qt::Key_Return));
        QTest::keyClick(&player_, Qt::Key_Right);
    }
    EXPECT_EQ(player_.Mode(), TMPModes::mpNotReady);

    // Example: the focus starts on Play, which is button 0. Moves of +1, then -1, then +2 reach
    // Pause, then Play, then Stop, and the final -1 goes back to Pause.
    OpenTone(3000);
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
        // Arrow presses move the focus before the key press, and the focus stays where it was left
        // for the next step.
        for (int i = 0; i < std::abs(step.moves); ++i)
            QTest::keyClick(&player_, step.moves > 0 ? Qt::Key_Right : Qt::Key_Left);
        EXPECT_NO_THROW(QTest::keyClick(&player_, step.key)) << step.what;
        EXPECT_EQ(player_.Mode(), step.mode) << step.what;
    }
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    recplay::test::PrivateSoundServer sound;
    // Without the private server there is no real-time sound to test against, so the program ends
    // with 1 before any test runs.
    if (!sound.Start()) {
        std::fprintf(stderr, "could not start a private PulseAudio server (Debian package pulseaudio)\n");
        return 1;
    }
    recplay::test::ScopedEnvironment environment;
    // PULSE_SERVER points the player at the private server.
    environment.Set("PULSE_SERVER", sound.Address().toStdString());
    // When no platform is chosen, the offscreen platform is used so the widgets need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        environment.Set("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
