// The media player against real WAV files and real sound: the server is the one the tests run
// under (scripts/with-desktop.sh gives a PulseAudio null sink, which plays in real time).
#include <gtest/gtest.h>

#include <QApplication>
#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <numbers>
#include <sys/stat.h>
#include <vector>

#include "decode/wav.h"
#include "platform/media_player.h"

namespace recplay {

void PrintTo(TMPModes mode, std::ostream* out) {
    static constexpr const char* kNames[] = {"mpNotReady", "mpStopped", "mpPlaying", "mpPaused"};
    *out << kNames[static_cast<int>(mode)];
}

namespace {

constexpr TButtonSet kPlayOnly = TMPBtnType::btPlay;
constexpr TButtonSet kPauseStop = TButtonSet(TMPBtnType::btPause) | TMPBtnType::btStop;
constexpr TButtonSet kAll = TButtonSet(TMPBtnType::btPlay) | TMPBtnType::btPause | TMPBtnType::btStop;

QByteArray Bytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

// A WAV of a 440 Hz tone lasting `milliseconds`, as the converters write it.
QByteArray ToneWav(int milliseconds) {
    const int samples = milliseconds * kSampleRate / 1000;
    QByteArray wav = Bytes(MakeWavHeader(static_cast<std::uint32_t>(samples * 2)));
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / kSampleRate));
        wav.append(static_cast<char>(value & 0xFF));
        wav.append(static_cast<char>((value >> 8) & 0xFF));
    }
    return wav;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.errorString().toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Runs the event loop until `done` holds or the time is up; true when it held.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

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

    // Playing needs an output: say so plainly rather than failing on positions that never move.
    static void RequireSound() {
        ASSERT_FALSE(QMediaDevices::defaultAudioOutput().isNull())
            << "No sound output device: run the tests under scripts/with-desktop.sh, which starts "
               "a PulseAudio server with a null sink when none is running";
    }

    void Click(TMPBtnType button) {
        QTest::mouseClick(&player_, Qt::LeftButton, {}, player_.ButtonRect(button).center());
    }

    QTemporaryDir dir_;
    TMediaPlayer player_;
};

TEST_F(MediaPlayerTest, WithNoFileOpenEveryDeviceOperationRaisesNoMciDeviceOpen) {
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Play", [&] { player_.Play(); }},           {"Pause", [&] { player_.Pause(); }},
        {"Stop", [&] { player_.Stop(); }},           {"SetPosition", [&] { player_.SetPosition(100); }},
        {"Length", [&] { (void)player_.Length(); }},
    };
    for (const auto& [name, call] : operations)
        EXPECT_EQ(ErrorOf(call), "No MCI device open") << name;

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
    stereo[22] = 2;  // channels
    QByteArray cdRate = Bytes(MakeWavHeader(800));
    cdRate[24] = static_cast<char>(0x44);  // 44100 = 0xAC44
    cdRate[25] = static_cast<char>(0xAC);
    WriteFile(PathOf(QStringLiteral("text.wav")), "just some text, long enough to be a header\n");
    WriteFile(PathOf(QStringLiteral("stereo.wav")), stereo + QByteArray(800, '\0'));
    WriteFile(PathOf(QStringLiteral("cd.wav")), cdRate + QByteArray(800, '\0'));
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
    OpenTone(500, QStringLiteral("good.wav"));
    for (const auto& c : cases) {
        player_.SetFileName(PathOf(c.name));
        EXPECT_EQ(ErrorOf([&] { player_.Open(); }), c.error) << c.name.toStdString();
        EXPECT_FALSE(player_.IsOpen());
        EXPECT_EQ(player_.Mode(), TMPModes::mpNotReady);
        EXPECT_EQ(ErrorOf([&] { player_.Play(); }), "No MCI device open");
    }
}

TEST_F(MediaPlayerTest, OpenLeavesTheDeviceStoppedAtZeroWithOnlyPlayAnswering) {
    QSignalSpy modes(&player_, &TMediaPlayer::ModeChanged);
    OpenTone(2000);
    EXPECT_TRUE(player_.IsOpen());
    EXPECT_EQ(player_.Length(), 2000);
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);
    ASSERT_EQ(modes.size(), 1);
    EXPECT_EQ(modes[0][0].value<TMPModes>(), TMPModes::mpStopped);
}

TEST_F(MediaPlayerTest, PlayFollowsTheClockPauseHoldsAndResumeGoesOn) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(3000);
    QElapsedTimer clock;
    clock.start();
    player_.Play();
    EXPECT_LT(clock.elapsed(), 500) << "Play must return at once, not when the sound ends";
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    QTest::qWait(800);
    const qint64 played = player_.Position();
    EXPECT_GE(played, 300);
    EXPECT_LE(played, 1500);

    player_.Pause();
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    const qint64 held = player_.Position();
    QTest::qWait(300);
    EXPECT_EQ(player_.Position(), held);

    player_.Pause();  // toggles back
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    EXPECT_TRUE(WaitFor([&] { return player_.Position() > held + 200; }, 1500));
}

TEST_F(MediaPlayerTest, SeekWhilePausedOrStoppedMovesThePositionAndPlayStartsThere) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(4000);
    player_.SetPosition(1000);  // stopped
    EXPECT_EQ(player_.Position(), 1000);
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);

    player_.Play();
    QTest::qWait(200);
    player_.Pause();
    player_.SetPosition(2500);
    EXPECT_EQ(player_.Position(), 2500);
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    player_.Play();
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    QTest::qWait(300);
    EXPECT_GE(player_.Position(), 2500);
    EXPECT_LT(player_.Position(), 3300);

    // Seeks are kept within the file.
    player_.Stop();
    player_.SetPosition(-5);
    EXPECT_EQ(player_.Position(), 0);
    player_.SetPosition(99999);
    EXPECT_EQ(player_.Position(), 4000);
}

TEST_F(MediaPlayerTest, PlayToTheEndStopsAtTheEndAndPlayThenStartsAgainFromZero) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(2000);
    player_.SetPosition(1600);
    QSignalSpy modes(&player_, &TMediaPlayer::ModeChanged);
    player_.Play();
    ASSERT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 3000));
    EXPECT_EQ(player_.Position(), player_.Length());
    ASSERT_EQ(modes.size(), 2);
    EXPECT_EQ(modes[1][0].value<TMPModes>(), TMPModes::mpStopped);

    player_.Play();  // AutoRewind
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    QTest::qWait(200);
    EXPECT_LT(player_.Position(), 700);

    player_.SetPosition(player_.Length());  // a seek to the end during play ends it
    EXPECT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 1000));
    EXPECT_EQ(player_.Position(), player_.Length());
}

TEST_F(MediaPlayerTest, ABusyWindowStarvesTheSoundButDoesNotEndThePlay) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(1500);
    player_.Play();
    QTest::qWait(200);
    QElapsedTimer busy;  // the user-interface thread, which feeds the sink, is held up
    busy.start();
    while (busy.elapsed() < 500) {
    }
    QTest::qWait(100);
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    EXPECT_LT(player_.Position(), 1300);
    ASSERT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 3000));
    EXPECT_EQ(player_.Position(), 1500);
}

TEST_F(MediaPlayerTest, AnEmptyRecordingEndsAsSoonAsItPlays) {
    WriteFile(PathOf(QStringLiteral("empty.wav")), Bytes(MakeWavHeader(0)));
    player_.SetFileName(PathOf(QStringLiteral("empty.wav")));
    player_.Open();
    EXPECT_EQ(player_.Length(), 0);
    player_.Play();
    EXPECT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 1000));
    EXPECT_EQ(player_.Position(), 0);
}

TEST_F(MediaPlayerTest, CloseLetsGoOfTheFileSoItCanBeReplaced) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(2000);
    player_.Play();
    QTest::qWait(100);
    player_.Close();
    EXPECT_FALSE(player_.IsOpen());
    EXPECT_EQ(player_.Mode(), TMPModes::mpNotReady);
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.ActiveButtons(), TButtonSet());
    EXPECT_NO_THROW(player_.Close());

    // No descriptor of this process still refers to the file.
    const QString target = QFileInfo(PathOf(QStringLiteral("tmp.wav"))).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        EXPECT_NE(fd.symLinkTarget(), target);

    ASSERT_TRUE(QFile::remove(PathOf(QStringLiteral("tmp.wav"))));
    OpenTone(1000);  // rewritten under the same name
    EXPECT_EQ(player_.Length(), 1000);
}

TEST_F(MediaPlayerTest, OwnButtonsEnableThemselvesButTheHandlersCallsDoNot) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(3000);
    player_.Play();  // as a handler would: the buttons stay as Open left them
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);
    player_.Pause();
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);

    Click(TMPBtnType::btPause);  // grey: nothing happens
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    Click(TMPBtnType::btPlay);
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(player_.ActiveButtons(), kPauseStop);
    Click(TMPBtnType::btPause);
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    EXPECT_EQ(player_.ActiveButtons(), kAll);
    Click(TMPBtnType::btPause);  // resumes
    EXPECT_EQ(player_.Mode(), TMPModes::mpPlaying);
    const qint64 before = player_.Position();
    Click(TMPBtnType::btStop);
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);
    EXPECT_GE(player_.Position(), before);  // Stop keeps the place

    // The end of a play leaves only Play answering, whatever was enabled before.
    Click(TMPBtnType::btPlay);
    player_.SetPosition(2800);
    ASSERT_TRUE(WaitFor([&] { return player_.Mode() == TMPModes::mpStopped; }, 2000));
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);
}

TEST_F(MediaPlayerTest, SpaceAnswersToTheStoredEnabledSetOnTheFocusedButton) {
    ASSERT_NO_FATAL_FAILURE(RequireSound());
    OpenTone(3000);
    player_.SetEnabledButtons(kPauseStop);
    player_.setFocus();
    QTest::keyClick(&player_, Qt::Key_Space);  // focus on Play, which is not in the set
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);

    player_.Play();
    QTest::keyClick(&player_, Qt::Key_Right);
    QTest::keyClick(&player_, Qt::Key_Space);  // Pause
    EXPECT_EQ(player_.Mode(), TMPModes::mpPaused);
    EXPECT_EQ(player_.ActiveButtons(), kAll);
    QTest::keyClick(&player_, Qt::Key_Right);
    QTest::keyClick(&player_, Qt::Key_Space);  // Stop
    EXPECT_EQ(player_.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player_.ActiveButtons(), kPlayOnly);
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
