// The POSIX side of signals.h: signal handlers that do only what is async-signal-safe.
#include "cli/signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cli/signals_table.h"

namespace recplay {

namespace {

// Uses plain write() because stdio is not async-signal-safe. It loops over short writes and gives
// up silently on an error, since there is nowhere left to report it.
void WriteText(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Waits five milliseconds between looks at a slot still being created. With
// RemoveTemporariesInFlight's limit of 200 looks, that is at most about one second per slot.
void Pause() {
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
}

// g_stopping is set first, so any announcement that begins afterwards backs out and the table
// stops growing while it is walked. The exit status is 128 plus the signal, e.g. 130 for SIGINT.
extern "C" void OnTerminationSignal(int signal) {
    g_stopping.store(true);
    RemoveTemporariesInFlight(Pause);
    if (const int report = ReportDescriptor(); report >= 0)
        ::fsync(report);
    if (BarOnScreen())
        WriteText("\r\x1b[K");
    WriteText(InterruptLine(signal));
    ::_exit(128 + signal);
}

// The handler's mask and BlockTerminationSignals both use this one set, so they always name the
// same four signals.
sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

}  // namespace

// unlink is async-signal-safe, so the handler may call it. Its result is ignored, e.g. for a file
// that has already been renamed away.
void RemoveTemporaryNow(const char* path) {
    ::unlink(path);
}

const char* InterruptLine(int signal) {
    switch (signal) {
        case SIGINT: return "recconv: interrupted (SIGINT); outputs in flight removed\n";
        case SIGTERM: return "recconv: terminated (SIGTERM); outputs in flight removed\n";
        case SIGHUP: return "recconv: hung up (SIGHUP); outputs in flight removed\n";
        case SIGQUIT: return "recconv: quit (SIGQUIT); outputs in flight removed\n";
    }
    return "recconv: stopped by a signal; outputs in flight removed\n";
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_mask = TerminationSignals();  // one cleanup at a time
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(signal, &action, nullptr);
    // A closed standard output must be a reported write failure, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
}

// Uses pthread_sigmask, so only the calling thread's mask changes; threads started later inherit
// it.
void BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace recplay
