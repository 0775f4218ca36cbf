// MPRIS as the desktop uses it: playerctl and dbus-send on a private session bus, against a player
// that records what it is asked. The window's own player behind it is tested with the window.
#include "ui/mpris.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QFile>
#include <string>

#include "tests/support/private_desktop.h"

namespace recplay {
namespace {

// A player whose state the calls change, as the window's would.
class RecordingPlayer final : public MprisPlayer {
public:
    // HasRecording answers from the open field, so a test models closing the recording by clearing
    // it and then telling the service through RecordingChanged.
    bool HasRecording() const override { return open; }
    QString Title() const override { return QStringLiteral("G-2026-12-17 call.DAT"); }
    // The length is 90 s in microseconds, so any seek past the end is expected to land on exactly
    // 90'000'000.
    qint64 LengthUs() const override { return 90'000'000; }
    qint64 PositionUs() const override { return position; }
    Status PlaybackStatus() const override { return status; }
    // Play, Pause and Stop only set status, so a test tells which of them a bus command reached by
    // reading player_.status afterwards.
    void Play() override { status = Status::Playing; }
    void Pause() override { status = Status::Paused; }
    void Stop() override { status = Status::Stopped; }
    // The position is stored as given, so keeping a seek inside the recording is left to the
    // service, as the "500+" seek shows.
    void SetPositionUs(qint64 us) override { position = us; }
    double Rate() const override { return rate; }
    // SetRate stores whatever reaches it, so the rate table sees the value after the service has
    // checked its range.
    void SetRate(double r) override { rate = r; }
    double Volume() const override { return volume; }
    void SetVolume(double v) override { volume = v; }
    // Raise and Quit count their calls, so a test can check that the call got through when nothing
    // else changes.
    void Raise() override { ++raised; }
    void Quit() override { ++quit; }

    bool open = true;
    qint64 position = 0;
    Status status = Status::Stopped;
    // Rate and volume start at 1, which is why the rate cases expect a volume of 1 until the first
    // volume case runs.
    double rate = 1, volume = 1;
    int raised = 0, quit = 0;
};

// Each test gets its own private session bus, a named connection to it and a service registered
// for player_, so every command starts from a stopped player at position 0.
class MprisTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a bus address nothing else can run, so the helper's own explanation is printed
        // with the failure.
        ASSERT_FALSE(bus_.Address().isEmpty()) << bus_.Problem().toStdString();
        // The connection is named so that TearDown can drop it by that name.
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus_.Address(), QStringLiteral("mpris-test")));
        ASSERT_TRUE(connection_->isConnected());
        // The three numbers are the ranges the rate and volume cases check: rates are kept between
        // 0.5 and 3.0, and volumes are kept at or below 4.0.
        service_ = std::make_unique<MprisService>(player_, QStringLiteral("录音文件播放器"), 0.5, 3.0, 4.0);
        // Until this succeeds, playerctl and dbus-send have no name on the bus to find.
        ASSERT_TRUE(service_->Register(*connection_));
    }
    void TearDown() override {
        // The service is destroyed while its connection still exists, and only then is the
        // connection dropped.
        service_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test"));
    }

    // Runs a command against the bus while this thread keeps answering it; its standard output.
    std::string Run(const QString& program, const QStringList& arguments) {
        QProcess process;
        // Pointing DBUS_SESSION_BUS_ADDRESS at the private bus keeps the child from reaching the
        // user's real session bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.Address());
        process.setProcessEnvironment(env);
        // The service answers on this thread, so the test waits in a local event loop rather than
        // blocking; a blocking wait would leave the child's call unanswered until the child gave
        // up.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // A program that cannot be started sends errorOccurred and never finished, so both signals
        // end the wait.
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a hung bus fails the test, not the suite
        process.start(program, arguments);
        loop.exec();
        // This is EXPECT, not ASSERT, so whatever the process printed is still returned when it
        // hangs.
        EXPECT_EQ(process.state(), QProcess::NotRunning) << program.toStdString() << " did not finish";
        // Trimming removes the trailing newline, so a reply compares equal to plain text such as
        // "Stopped".
        return process.readAllStandardOutput().trimmed().toStdString();
    }
    std::string Playerctl(const QStringList& arguments) {
        // --player=recplay keeps playerctl from picking some other player that happens to be on
        // the bus.
        return Run(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=recplay")} + arguments);
    }
    // typedValue is in dbus-send's "type:value" form, for example "double:2.25". It is wrapped in
    // a variant and sent to Properties.Set on the Player interface.
    void SetProperty(const QString& name, const QString& typedValue) {
        Run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
             QStringLiteral("org.freedesktop.DBus.Properties.Set"),
             QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:") + name,
             QStringLiteral("variant:") + typedValue});
    }

    // Members are destroyed in reverse order, so service_ goes first, then player_, the
    // connection, and the bus last.
    test::PrivateSessionBus bus_;
    std::unique_ptr<QDBusConnection> connection_;
    // player_ is declared before service_, so the player outlives the service it was handed to.
    RecordingPlayer player_;
    std::unique_ptr<MprisService> service_;
};

TEST_F(MprisTest, PlayerctlPlaysPausesSeeksAndReadsWhatIsPlaying) {
    // The player is created stopped, so the first answer is "Stopped".
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Stopped");
    // From Stopped, play-pause has to reach Play; the next play-pause, made while playing, has to
    // reach Pause.
    Playerctl({QStringLiteral("play-pause")});
    EXPECT_EQ(player_.status, MprisPlayer::Status::Playing);
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Playing");
    Playerctl({QStringLiteral("play-pause")});
    EXPECT_EQ(player_.status, MprisPlayer::Status::Paused);

    player_.position = 2'500'000;
    // playerctl prints seconds with six decimals, so 2'500'000 µs reads back as "2.500000".
    EXPECT_EQ(Playerctl({QStringLiteral("position")}), "2.500000");
    Playerctl({QStringLiteral("position"), QStringLiteral("10")});
    EXPECT_EQ(player_.position, 10'000'000);
    // "5-" seeks 5 s back from 10 s, which gives 5'000'000 µs.
    Playerctl({QStringLiteral("position"), QStringLiteral("5-")});
    EXPECT_EQ(player_.position, 5'000'000);
    // "500+" from 5 s would be 505 s; the service stops it at the 90 s length.
    Playerctl({QStringLiteral("position"), QStringLiteral("500+")});
    EXPECT_EQ(player_.position, 90'000'000) << "a seek past the end stops at the end";

    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("title")}), "G-2026-12-17 call.DAT");
    // mpris:length stays in microseconds, so it matches LengthUs digit for digit.
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}), "90000000");
    Playerctl({QStringLiteral("stop")});
    EXPECT_EQ(player_.status, MprisPlayer::Status::Stopped);
}

TEST_F(MprisTest, RateAndVolumeAreSetWithinThePlayersRange) {
    // The cases run in order on one player, so each expected pair includes what the earlier cases
    // left behind.
    struct Case {
        const char* what;
        QString property, value;
        double rate, volume;
    } cases[] = {
        {"a rate within range", QStringLiteral("Rate"), QStringLiteral("double:2.25"), 2.25, 1},
        {"a rate above the top", QStringLiteral("Rate"), QStringLiteral("double:8"), 3.0, 1},
        {"a rate below the bottom", QStringLiteral("Rate"), QStringLiteral("double:0.1"), 0.5, 1},
        {"a zero rate is left alone", QStringLiteral("Rate"), QStringLiteral("double:0"), 0.5, 1},
        {"a volume", QStringLiteral("Volume"), QStringLiteral("double:0.5"), 0.5, 0.5},
        {"a negative volume is silence", QStringLiteral("Volume"), QStringLiteral("double:-1"), 0.5, 0},
        {"a volume above the top", QStringLiteral("Volume"), QStringLiteral("double:10"), 0.5, 4.0},
    };
    // Example: after "below the bottom" leaves the rate at 0.5, a rate of 0 is ignored and the 0.5
    // stays, where a clamp would also have given 0.5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetProperty(c.property, c.value);
        EXPECT_DOUBLE_EQ(player_.rate, c.rate);
        EXPECT_DOUBLE_EQ(player_.volume, c.volume);
    }
    // The last case clamps 10 to 4.0, and playerctl prints it as "4.000000".
    EXPECT_EQ(Playerctl({QStringLiteral("volume")}), "4.000000");
}

TEST_F(MprisTest, WithNothingOpenTheButtonsDoNothingAndTheTrackIsNone) {
    player_.open = false;
    // The service learns that nothing is open only through this call; changing the field alone
    // does not tell it.
    service_->RecordingChanged();
    // Play must not be passed on to the player while nothing is open, so the status stays Stopped.
    Playerctl({QStringLiteral("play")});
    EXPECT_EQ(player_.status, MprisPlayer::Status::Stopped);
    // Metadata is read with raw dbus-send so the whole printed reply can be searched as text.
    const std::string metadata =
        Run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
             QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:Metadata")});
    // With nothing open, the track id is the MPRIS NoTrack path and there is no title.
    EXPECT_NE(metadata.find("/org/mpris/MediaPlayer2/TrackList/NoTrack"), std::string::npos) << metadata;
    EXPECT_EQ(metadata.find("xesam:title"), std::string::npos) << metadata;
    // Raise still reaches the player with nothing open, unlike Play.
    Run(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
         QStringLiteral("org.mpris.MediaPlayer2.Raise")});
    EXPECT_EQ(player_.raised, 1);
}

// The real window on the private bus, with its own folders and sound server: playerctl plays,
// pauses, seeks and reads what is playing.
TEST_F(MprisTest, PlayerctlDrivesTheWindowPlayingARecording) {
    // This test's own stand-in is in the way of the window's name.
    service_.reset();
    // The home folder, the sound server and the bus are all private, so the window's lists and
    // sound stay inside the test.
    test::PrivateHome home;
    test::PrivateSoundServer sound;
    ASSERT_TRUE(sound.Start());
    const QString recording = home.Path() + QStringLiteral("/V-0002.DAT");
    ASSERT_TRUE(QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/V-0002.DAT"), recording));
    // A second recording beside the first gives the window's list a next entry for the "next"
    // step.
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"), home.Path() + QStringLiteral("/W-0004.DAT")));
    QProcess window;
    window.setProcessEnvironment(test::PrivateEnvironment(home, bus_, sound));
    test::EndWithTheTest(window);
    // The window is given the recording on its command line and is expected to start playing it.
    window.start(QStringLiteral(RECPLAY_PROGRAM), {recording});
    ASSERT_TRUE(window.waitForStarted());
    // The window takes the name once it is up, and plays the recording it was given.
    std::string status;
    // The window needs time to take the name and start playing, so the status is polled for up to
    // 30 s; the assignment keeps the last answer for the next line to report.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (status = Playerctl({QStringLiteral("status")})) == "Playing"; }, 30000));
    EXPECT_EQ(status, "Playing");
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("title")}), "V-0002.DAT");
    // The length of the sample recording, 8.9 s, is reported in microseconds.
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}), "8900000");
    Playerctl({QStringLiteral("play-pause")});
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Paused");
    // A seek while paused must move the position without starting play.
    Playerctl({QStringLiteral("position"), QStringLiteral("4")});
    EXPECT_EQ(Playerctl({QStringLiteral("position")}), "4.000000");
    SetProperty(QStringLiteral("Rate"), QStringLiteral("double:2"));
    const std::string rate =
        Run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
             QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:Rate")});
    // dbus-send prints a double reply as "double 2", which confirms the window took the new rate.
    EXPECT_NE(rate.find("double 2"), std::string::npos) << rate;
    Playerctl({QStringLiteral("play")});
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Playing");

    // N over the bus: the next recording in the window's list.
    Playerctl({QStringLiteral("next")});
    // The window changes recording asynchronously, so the title is polled instead of read once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Playerctl({QStringLiteral("metadata"), QStringLiteral("title")}) == "W-0004.DAT";
        },
        10000));

    // Quit ends the window as its close button does.
    Run(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
         QStringLiteral("org.mpris.MediaPlayer2.Quit")});
    // Quit over the bus must end the window normally and within 10 s.
    EXPECT_TRUE(window.waitForFinished(10000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    // A window that did not end is killed, so it cannot outlive the test.
    if (window.state() != QProcess::NotRunning) {
        window.kill();
        window.waitForFinished();
    }
}

// A player with recordings before and after the open one, counting what it is asked to go to.
class NeighbourPlayer final : public MprisPlayer {
public:
    bool HasRecording() const override { return true; }
    QString Title() const override { return QStringLiteral("0001.DAT"); }
    qint64 LengthUs() const override { return 12'060'000; }
    qint64 PositionUs() const override { return position; }
    Status PlaybackStatus() const override { return Status::Playing; }
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    void SetPositionUs(qint64 us) override { position = us; }
    double Rate() const override { return 1; }
    void SetRate(double) override {}
    double Volume() const override { return 1; }
    void SetVolume(double) override {}
    void Raise() override {}
    void Quit() override {}
    // CanGoNext and CanGoPrevious come from the fields, and Next and Previous only count their
    // calls.
    bool CanGoNext() const override { return next; }
    bool CanGoPrevious() const override { return previous; }
    void Next() override { ++nexts; }
    void Previous() override { ++previouses; }

    // There is a recording after this one and none before it.
    bool next = true, previous = false;
    int nexts = 0, previouses = 0;
    // Starting at 5 s leaves room to move in both directions, so the two extreme seeks each change
    // the position.
    qint64 position = 5'000'000;
};

// N and P over the bus: playerctl next goes on when there is a next recording and does nothing at
// the end; a seek by any offset lands within the recording.
TEST_F(MprisTest, NextAndPreviousGoWhereThePlayerCanAndASeekOfAnyOffsetStaysInTheRecording) {
    // The fixture's service already holds the plain name, so it is removed before this one
    // registers under the same name.
    service_.reset();
    NeighbourPlayer player;
    MprisService service(player, QStringLiteral("recplay"), 0.5, 3.0, 4.0);
    ASSERT_TRUE(service.Register(*connection_));
    // The lambda reads one Player property and returns dbus-send's printed reply.
    const auto property = [&](const char* name) {
        return Run(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
             QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QLatin1String("string:") + QLatin1String(name)});
    };
    EXPECT_NE(property("CanGoNext").find("boolean true"), std::string::npos);
    EXPECT_NE(property("CanGoPrevious").find("boolean false"), std::string::npos);
    Playerctl({QStringLiteral("next")});
    // When CanGoPrevious is false, "previous" must not be passed on, so only the count of nexts
    // rises.
    Playerctl({QStringLiteral("previous")});
    EXPECT_EQ(player.nexts, 1);
    EXPECT_EQ(player.previouses, 0);

    // Seek takes a signed offset in microseconds from the current position.
    const auto seek = [&](const char* offset) {
        Run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.mpris.MediaPlayer2.recplay"), QStringLiteral("/org/mpris/MediaPlayer2"),
             QStringLiteral("org.mpris.MediaPlayer2.Player.Seek"), QLatin1String("int64:") + QLatin1String(offset)});
    };
    // The largest int64 added to 5'000'000 would overflow; the seek must still land on the length.
    seek("9223372036854775807");
    EXPECT_EQ(player.position, player.LengthUs());
    // The smallest int64 must land on 0 in the same way, without wrapping.
    seek("-9223372036854775808");
    EXPECT_EQ(player.position, 0);
}

// A second player on the bus leaves the usual name to the first and takes one of its own.
TEST_F(MprisTest, ASecondInstanceTakesANameOfItsOwn) {
    // The first service to register takes the plain name.
    EXPECT_EQ(service_->ServiceName(), QStringLiteral("org.mpris.MediaPlayer2.recplay"));
    // A second connection gives the other service a separate client on the same bus.
    QDBusConnection second = QDBusConnection::connectToBus(bus_.Address(), QStringLiteral("mpris-test-2"));
    ASSERT_TRUE(second.isConnected());
    {
        RecordingPlayer player;
        MprisService other(player, QStringLiteral("recplay"), 0.5, 3.0, 4.0);
        // Registering succeeds even though the plain name is already held.
        ASSERT_TRUE(other.Register(second));
        // The fallback name appends ".instance" and this process's id to the plain name.
        const QString expected =
            QStringLiteral("org.mpris.MediaPlayer2.recplay.instance%1").arg(QCoreApplication::applicationPid());
        EXPECT_EQ(other.ServiceName(), expected);
        const std::string players = Run(QStringLiteral("playerctl"), {QStringLiteral("--list-all")});
        // mid(23) drops "org.mpris.MediaPlayer2.", which is 23 characters, leaving
        // "recplay.instance<pid>", the form playerctl lists.
        EXPECT_NE(players.find(expected.mid(23).toStdString()), std::string::npos) << players;
    }
    // By this point the inner scope has destroyed other, so the second connection is dropped after
    // its service is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-2"));
}

TEST(MprisWithoutBusTest, WithoutASessionBusNothingIsRegisteredAndNothingIsSaid) {
    RecordingPlayer player;
    MprisService service(player, QStringLiteral("recplay"), 0.5, 3.0, 4.0);
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    // Register reports failure rather than throwing, and the service is left unregistered.
    EXPECT_FALSE(service.Register(none));
    EXPECT_FALSE(service.IsRegistered());
    service.StatusChanged();  // nothing to tell, and no failure
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    // QDBus and QProcess need an application object with an event loop, so it exists before any
    // test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
