/*
 * Holds one process-wide sink and filter in atomics. SetLogSink stores them, LogWanted checks both
 * before any text is made, and WriteLog gives a made line to whichever sink is installed at that
 * moment.
 */
#include "platform/log.h"

#include <atomic>

namespace recplay {
namespace {

// Read on every would-be line: one relaxed load when silent.
std::atomic<LogSink> g_sink{nullptr};
std::atomic<LogFilter> g_filter{nullptr};

}  // namespace

void SetLogSink(LogSink sink, LogFilter filter) {
    g_filter.store(filter, std::memory_order_relaxed);
    // The sink is stored last with release, which pairs with the acquire load in WriteLog.
    g_sink.store(sink, std::memory_order_release);
}

bool LogWanted(LogCategory category, LogLevel level) {
    if (g_sink.load(std::memory_order_relaxed) == nullptr)
        return false;
    const LogFilter filter = g_filter.load(std::memory_order_relaxed);
    return filter == nullptr || filter(category, level);
}

void WriteLog(LogCategory category, LogLevel level, std::string_view message) {
    if (const LogSink sink = g_sink.load(std::memory_order_acquire))
        sink(category, level, message);
}

}  // namespace recplay
