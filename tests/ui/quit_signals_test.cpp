// SIGTERM (a logout), SIGINT and SIGHUP sent to a running player end it as its close button does:
// it exits normally and its temporary folder, with the WAV of the recording it plays, is gone.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
        QTemporaryDir home;
        QVERIFY(
            QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"), home.path() + QStringLiteral("/0001.DAT")));
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const QStringList before = InstanceFolders(base);
            QProcess player;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
            player.setProcessEnvironment(environment);
            player.setProcessChannelMode(QProcess::ForwardedChannels);
            player.start(program, {home.path() + QStringLiteral("/0001.DAT")});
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
