// SIGTERM (a logout), SIGINT and SIGHUP sent to a running player end it as its close button does:
// it exits normally and its temporary folder, with the WAV of the recording it plays, is gone. The
// player runs on a desktop of the test's own: no display, its own folders, session bus and sound
// server; its MPRIS name shows on that bus while it plays.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/private_desktop.h"

namespace {

QStringList InstanceFolders(const QString& base) {
    return QDir(base).entryList({QStringLiteral("recplay-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void aSignalToEndClosesTheWindowAndRemovesTheTemporaries() {
        const QString program = QStringLiteral(RECPLAY_PROGRAM);
        const QString base = QFileInfo(program).absolutePath();
        recplay::test::PrivateHome home;
        recplay::test::PrivateSessionBus bus;
        QVERIFY2(!bus.Address().isEmpty(), qPrintable(bus.Problem()));
        recplay::test::PrivateSoundServer sound;
        QVERIFY(sound.Start());
        const QString recording = home.Path() + QStringLiteral("/0001.DAT");
        QVERIFY(QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"), recording));
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const QStringList before = InstanceFolders(base);
            QProcess player;
            player.setProcessEnvironment(recplay::test::PrivateEnvironment(home, bus, sound));
            player.setProcessChannelMode(QProcess::ForwardedChannels);
            recplay::test::EndWithTheTest(player);
            player.start(program, {recording});
            QVERIFY(player.waitForStarted());
            // Playing: its folder holds the recording's WAV.
            QString mine;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    for (const QString& folder : InstanceFolders(base))
                        if (!before.contains(folder) &&
                            QFile::exists(base + u'/' + folder + QStringLiteral("/tmp.wav")))
                            mine = folder;
                    return !mine.isEmpty();
                },
                30000));
            QVERIFY(
                QTest::qWaitFor([&] { return bus.HasOwner(QStringLiteral("org.mpris.MediaPlayer2.recplay")); }, 30000));
            QCOMPARE(::kill(static_cast<pid_t>(player.processId()), signal), 0);
            QVERIFY2(player.waitForFinished(30000), qPrintable(QString::number(signal)));
            QCOMPARE(player.exitStatus(), QProcess::NormalExit);
            QCOMPARE(player.exitCode(), 0);
            QVERIFY2(!QDir(base + u'/' + mine).exists(), qPrintable(mine));
        }
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "quit_signals_test.moc"
