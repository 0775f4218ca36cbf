// The Windows side of signals.h: the console's control handler stands in for signals. Ctrl+C,
// Ctrl+Break, closing the console window, logging off and shutting down stop a run as SIGINT,
// SIGQUIT, SIGHUP and SIGTERM do on POSIX, with the same exit codes (130, 131, 129, 143). Windows
// calls the handler in a thread of its own while the workers go on, so it may do more than a
// signal handler (it converts a path to UTF-16), and it ends the process at once when done.
#include "cli/signals.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cli/signals_table.h"
#include "platform/system.h"
#include "platform/windows_support.h"

namespace recplay {

namespace {

constexpr int kHangUp = 1;
constexpr int kInterrupt = 2;
constexpr int kQuit = 3;
constexpr int kTerminate = 15;

UINT g_outputCodePage = 0;

int SignalFor(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return kInterrupt;
        case CTRL_BREAK_EVENT: return kQuit;
        case CTRL_CLOSE_EVENT: return kHangUp;
        default: return kTerminate;  // log-off, shut-down
    }
}

void WriteText(const char* text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    ::WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void Pause() {
    ::Sleep(5);
}

void RestoreCodePage() {
    if (g_outputCodePage != 0)
        ::SetConsoleOutputCP(g_outputCodePage);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // One stop at a time: a second Ctrl+C waits for the first to end the process.
    if (g_stopping.exchange(true)) {
        ::Sleep(INFINITE);
        return TRUE;
    }
    RemoveTemporariesInFlight(Pause);
    if (const int report = ReportDescriptor(); report >= 0)
        SyncDescriptor(report);
    if (BarOnScreen())
        WriteText(EraseLineText(kStandardError).c_str());
    const int signal = SignalFor(event);
    WriteText(InterruptLine(signal));
    RestoreCodePage();
    // The workers are still writing: end them with the process rather than wait for them.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
    return TRUE;
}

}  // namespace

void RemoveTemporaryNow(const char* path) {
    // Our own handle shares deletion: the file goes when the process has ended.
    ::DeleteFileW(windows::Wide(path).c_str());
}

const char* InterruptLine(int signal) {
    switch (signal) {
        case kInterrupt: return "recconv: interrupted (Ctrl+C); outputs in flight removed\n";
        case kQuit: return "recconv: quit (Ctrl+Break); outputs in flight removed\n";
        case kHangUp: return "recconv: the console was closed; outputs in flight removed\n";
        case kTerminate: return "recconv: terminated (log-off or shut-down); outputs in flight removed\n";
    }
    return "recconv: stopped; outputs in flight removed\n";
}

void InstallSignalHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // Messages are UTF-8 (paths in any script); the console shows them so while recconv runs.
    const UINT codePage = ::GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        g_outputCodePage = codePage;
        std::atexit(RestoreCodePage);
    }
}

// The handler runs in a thread of its own; no thread needs to keep it out.
void BlockTerminationSignals() {}
void UnblockTerminationSignals() {}

}  // namespace recplay
