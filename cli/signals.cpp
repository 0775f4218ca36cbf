#include "cli/signals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace recplay {

namespace {

constexpr std::size_t kTempPathBytes = 4096;

enum SlotState : int {
    kFree = 0,      // the path means nothing
    kCreating = 1,  // the file may appear at any moment
    kCreated = 2,   // the file exists (or has just been renamed away)
};

struct TempSlot {
    std::atomic<int> state{kFree};
    char path[kTempPathBytes] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler relies on lock-free atomics");

std::array<TempSlot, kTemporarySlots> g_slots;
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_barOnScreen{false};
std::atomic<int> g_reportFd{-1};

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

extern "C" void OnTerminationSignal(int signal) {
    g_stopping.store(true);
    for (TempSlot& slot : g_slots) {
        int state = slot.state.load();
        // A worker between its check of g_stopping and the end of open() is given a moment to
        // finish creating, so its file is not created after we looked.
        for (int waited = 0; state == kCreating && waited < 200; ++waited) {
            const timespec pause{0, 5'000'000};
            ::nanosleep(&pause, nullptr);
            state = slot.state.load();
        }
        if (state != kFree)
            ::unlink(slot.path);
    }
    if (const int report = g_reportFd.load(); report >= 0)
        ::fsync(report);
    if (g_barOnScreen.load())
        WriteText("\r\x1b[K");
    WriteText(InterruptLine(signal));
    ::_exit(128 + signal);
}

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

class TableRegistry final : public TemporaryRegistry {
public:
    explicit TableRegistry(TempSlot& slot) : slot_(slot) {}
    bool Announce(const std::string& path) override {
        // A longer path cannot be created either (open() refuses it), so it needs no slot.
        if (path.size() >= kTempPathBytes)
            return true;
        std::memcpy(slot_.path, path.c_str(), path.size() + 1);
        slot_.state.store(kCreating);
        if (g_stopping.load()) {
            slot_.state.store(kFree);
            return false;
        }
        return true;
    }
    void Created() override { slot_.state.store(kCreated); }
    void Forget() override { slot_.state.store(kFree); }

private:
    TempSlot& slot_;
};

}  // namespace

const char* InterruptLine(int signal) {
    switch (signal) {
        case SIGINT: return "recconv: interrupted (SIGINT); outputs in flight removed\n";
        case SIGTERM: return "recconv: terminated (SIGTERM); outputs in flight removed\n";
        case SIGHUP: return "recconv: hung up (SIGHUP); outputs in flight removed\n";
        case SIGQUIT: return "recconv: quit (SIGQUIT); outputs in flight removed\n";
    }
    return "recconv: stopped by a signal; outputs in flight removed\n";
}

std::unique_ptr<TemporaryRegistry> SlotRegistry(int slot) {
    return std::make_unique<TableRegistry>(g_slots[static_cast<std::size_t>(slot)]);
}

void SetReportDescriptor(int fd) {
    g_reportFd.store(fd);
}

void SetBarOnScreen(bool onScreen) {
    g_barOnScreen.store(onScreen);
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

void BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace recplay
