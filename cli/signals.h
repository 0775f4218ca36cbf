// The termination signals of a recconv run: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the
// temporaries in flight, clear the progress bar, say so in one line and exit 128 + the signal.
// A handler may only do what is async-signal-safe, so everything it needs lives in fixed tables.
// On Windows the console's events stand in for them (signals_windows.cpp): Ctrl+C, Ctrl+Break,
// the console closed, log-off and shut-down, with the exit codes of SIGINT, SIGQUIT, SIGHUP, SIGTERM.
#pragma once

#include <memory>

#include "cli/durable_output.h"

namespace recplay {

// At most this many conversions run at once: each holds two 128 KiB file buffers and a slot in the
// table of temporary files that a signal removes.
inline constexpr int kMaxParallelConversions = 16;
// Two slots more in that table: the tar file of --tar and its index.
inline constexpr int kTarSlot = kMaxParallelConversions;
inline constexpr int kTarIndexSlot = kMaxParallelConversions + 1;
inline constexpr int kTemporarySlots = kMaxParallelConversions + 2;

// Installs the handlers and ignores SIGPIPE. Call from the main thread before any worker starts.
void InstallSignalHandlers();
// Blocks those signals in the calling thread (and the threads it starts afterwards).
void BlockTerminationSignals();
void UnblockTerminationSignals();

// Records the temporaries of slot `slot` (a conversion's, 0 .. kMaxParallelConversions-1, or
// kTarSlot, kTarIndexSlot) where the handler finds them.
std::unique_ptr<TemporaryRegistry> SlotRegistry(int slot);

// Whether the progress bar is on standard error now, so that the handler clears its line first.
void SetBarOnScreen(bool onScreen);

// The report's descriptor (or -1), flushed to disk by the handler before the run ends.
void SetReportDescriptor(int fd);

// The line the handler writes for `signal` ("recconv: interrupted by SIGINT; ...").
const char* InterruptLine(int signal);

}  // namespace recplay
