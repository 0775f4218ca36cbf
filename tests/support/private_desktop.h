// The desktop a test gives the programs it starts, made of its own parts, so that nothing a test
// does reaches the user's speakers, files or session bus names:
//   PrivateSoundServer  a PulseAudio daemon with a null sink, on a socket in a temporary folder;
//   PrivateSessionBus   a dbus-daemon on a socket in a temporary folder;
//   PrivateHome         HOME and the XDG folders (config, data, cache, state, runtime);
//   PrivateEnvironment  the environment of a started program, built from those.
// Every process started here ends with the test process, however that ends.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace recplay::test {

// Children started by a test end with it, even when it is killed.
inline void EndWithTheTest(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A PulseAudio server of the test's own, started as scripts/with-desktop.sh starts one, whose null
// sink takes 16-bit mono at 8000 samples per second: what the player sends reaches the sink's
// monitor unchanged, so the samples heard can be compared one by one. It can be killed and started
// again on the same socket, as a crashed and restarted server would be.
//
// It claims no name on any session bus: a PulseAudio that finds one (the variable, or the bus that
// libdbus starts for an X display when dbus-x11 is installed) takes org.PulseAudio1 there, and the
// next one started beside it refuses to run. "disabled:" is an address libdbus cannot use.
class PrivateSoundServer {
public:
    static constexpr const char* kSink = "recplay_test";

    PrivateSoundServer() {
        environment_.insert(QStringLiteral("HOME"), dir_.path());
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        environment_.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path());
        environment_.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.path());
        environment_.insert(QStringLiteral("PULSE_SERVER"), Address());
        environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // pactl's answers are read here: in English, whatever the caller's locale.
        environment_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        for (QProcess* process : {&server_, &keeper_})
            EndWithTheTest(*process);
    }
    ~PrivateSoundServer() { Kill(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Where clients reach it (PULSE_SERVER).
    QString Address() const { return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("native")); }

    // Starts the server and waits until it answers; false when it does not.
    bool Start() {
        server_.setProcessEnvironment(environment_);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--disallow-exit"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-level=0"),
                       QStringLiteral("--load=module-null-sink sink_name=%1 rate=8000 channels=1 format=s16le")
                           .arg(QLatin1String(kSink)),
                       QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1")
                           .arg(dir_.filePath(QStringLiteral("native")))});
        if (!server_.waitForStarted(5000))
            return false;
        // It answers once its socket is up: asked until then, as long as it runs.
        bool ended = false;
        if (!Poll([&] { return (ended = server_.waitForFinished(0)) || Pactl({QStringLiteral("info")}); }, 10000) ||
            ended)
            return false;
        Pactl({QStringLiteral("set-default-sink"), QLatin1String(kSink)});
        // A silent low-latency stream keeps the null sink from rendering far ahead, so that a new
        // stream's samples count as played from the first moment (as in with-desktop.sh).
        keeper_.setProcessEnvironment(environment_);
        keeper_.setStandardInputFile(QStringLiteral("/dev/zero"));
        keeper_.start(QStringLiteral("pacat"),
                      {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--rate=8000"),
                       QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"),
                       QStringLiteral("--latency-msec=20"), QStringLiteral("--client-name=keeper")});
        if (!keeper_.waitForStarted(5000) ||
            !Poll(
                [&] {
                    QByteArray inputs;
                    return Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
                                 &inputs) &&
                           !inputs.trimmed().isEmpty();
                },
                5000))
            return false;
        // The sink has rendered two seconds ahead while nobody asked for less, and that lead would
        // drain only in real time. Suspended and resumed, it starts again from now, at the keeper's.
        Pactl({QStringLiteral("suspend-sink"), QLatin1String(kSink), QStringLiteral("1")});
        Pactl({QStringLiteral("suspend-sink"), QLatin1String(kSink), QStringLiteral("0")});
        return WaitForShortLead();
    }

    // Ends the server at once, as a crash would.
    void Kill() {
        for (QProcess* process : {&keeper_, &server_}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Stops the server where it stands, as a hung server would be, and lets it go on.
    void Freeze() { ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP); }
    void Thaw() { ::kill(static_cast<pid_t>(server_.processId()), SIGCONT); }

    bool Pactl(const QStringList& arguments, QByteArray* output = nullptr) const {
        QProcess pactl;
        pactl.setProcessEnvironment(environment_);
        pactl.start(QStringLiteral("pactl"), arguments);
        const bool ok =
            pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
        if (output)
            *output = pactl.readAllStandardOutput();
        return ok;
    }

    // The environment its clients (pactl, pacat, parec) run in.
    const QProcessEnvironment& Environment() const { return environment_; }

    // Asks `done` every few milliseconds until it holds or the time is up; true when it held. For
    // what can only be asked, not waited on: an answer from another process.
    template <class Done>
    static bool Poll(Done done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    // Until the keeper has brought the sink's lead down, a new stream's first samples wait.
    bool WaitForShortLead() const {
        return Poll(
            [&] {
                QByteArray sinks;
                Pactl({QStringLiteral("list"), QStringLiteral("sinks")}, &sinks);
                const qsizetype at = sinks.indexOf("Latency: ");
                return at >= 0 && sinks.mid(at + 9, sinks.indexOf(' ', at + 9) - at - 9).toLongLong() < 100000;
            },
            6000);
    }
    QTemporaryDir dir_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QProcess server_;
    QProcess keeper_;
};

// A session bus of the test's own (dbus-daemon with tests/support/session-bus.conf: nothing is
// started on demand), gone with it. Address() is empty when it did not start.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        EndWithTheTest(daemon_);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") +
                           QStringLiteral(RECPLAY_SAMPLES_DIR "/../tests/support/session-bus.conf"),
                       QStringLiteral("--address=unix:path=%1").arg(dir_.filePath(QStringLiteral("bus"))),
                       QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        // The daemon prints its address once it listens: that line is the event waited for.
        QElapsedTimer clock;
        clock.start();
        while (!daemon_.canReadLine() && daemon_.state() != QProcess::NotRunning && clock.elapsed() < 10000)
            daemon_.waitForReadyRead(100);
        if (daemon_.canReadLine())
            address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
        else
            problem_ =
                QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(daemon_.readAllStandardError());
    }
    ~PrivateSessionBus() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const QString& Address() const { return address_; }
    // Why it did not start, when it did not.
    const QString& Problem() const { return problem_; }

    // Whether `name` has an owner on this bus now.
    bool HasOwner(const QString& name) const {
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--bus=") + address_, QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
        return ask.waitForFinished(10000) && ask.exitCode() == 0 && ask.readAllStandardOutput().contains("true");
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString problem_;
};

// HOME and the XDG base folders in a temporary folder of their own, empty at first.
class PrivateHome {
public:
    PrivateHome() {
        for (const char* sub : {".config", ".local/share", ".cache", ".local/state", "runtime"})
            QDir(dir_.path()).mkpath(QLatin1String(sub));
        QFile::setPermissions(Runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Path() const { return dir_.path(); }
    QString Config() const { return dir_.filePath(QStringLiteral(".config")); }
    QString Data() const { return dir_.filePath(QStringLiteral(".local/share")); }
    QString Cache() const { return dir_.filePath(QStringLiteral(".cache")); }
    QString State() const { return dir_.filePath(QStringLiteral(".local/state")); }
    QString Runtime() const { return dir_.filePath(QStringLiteral("runtime")); }

private:
    QTemporaryDir dir_;
};

// The environment of a program a test starts: the test's own, with every way to the user's desktop
// replaced by the private parts given or removed. No display: the program draws offscreen.
inline QProcessEnvironment PrivateEnvironment(const PrivateHome& home, const PrivateSessionBus& bus,
                                              const PrivateSoundServer& sound) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "PULSE_CLIENTCONFIG",
                             "PULSE_COOKIE", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_SINK", "PULSE_SOURCE"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.Path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.Config());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.Data());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.Cache());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.State());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.Runtime());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    environment.insert(QStringLiteral("PULSE_SERVER"), sound.Address());
    return environment;
}

}  // namespace recplay::test
