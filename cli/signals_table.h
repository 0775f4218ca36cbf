// Between signals.cpp (the table of temporaries in flight, which every system keeps alike) and the
// side that stops a run on this system (signals_posix.cpp: signal handlers; signals_windows.cpp: the
// console's control handler). Not for other callers.
#pragma once

#include <atomic>

namespace recplay {

// Set once a stop has begun: no new temporary is announced after it.
extern std::atomic<bool> g_stopping;

// Removes every temporary in flight, calling `pause` while one is being created (at most 200
// times). Async-signal-safe when `pause` and RemoveTemporaryNow() are.
void RemoveTemporariesInFlight(void (*pause)());
// Removes one temporary's file, as the stopping side can (defined there).
void RemoveTemporaryNow(const char* path);
bool BarOnScreen();
int ReportDescriptor();

}  // namespace recplay
