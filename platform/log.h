// What the layers below the window tell an operator in the field: why a conversion failed, a marks
// database that could not be used, what the content check found. Silent unless a program installs a
// sink (recconv -v writes to standard error; the window hands the lines to Qt's logging categories
// "recplay.<category>"), and then free of cost where it is off: the text of a line is only made when
// a sink wants it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace recplay {

// A named source of log lines; the names are fixed and few.
struct LogCategory {
    const char* name;
};
inline constexpr LogCategory kLogConversion{"conversion"};
inline constexpr LogCategory kLogMarks{"marks"};

enum class LogLevel : std::uint8_t {
    Debug,    // what was found on the way (a content check's verdict)
    Info,     // what was done
    Warning,  // what failed, and why
};

// Takes every line a filter lets through; called from any thread, possibly from several at once.
using LogSink = void (*)(LogCategory category, LogLevel level, std::string_view message);
// Whether lines of `category` at `level` are wanted at all; none: every line is.
using LogFilter = bool (*)(LogCategory category, LogLevel level);

// Installs the program's sink (null: silent, the default). Meant for the start of a program, before
// its threads run; a later change is safe but a line may still go to the former sink.
void SetLogSink(LogSink sink, LogFilter filter = nullptr);

// Whether a line of `category` at `level` would go anywhere.
bool LogWanted(LogCategory category, LogLevel level);
// Hands a made line to the sink, when one wants it.
void WriteLog(LogCategory category, LogLevel level, std::string_view message);

// Makes the line with `makeText()` (returning something a std::string_view is made from) only when
// it is wanted:  Log(kLogMarks, LogLevel::Warning, [&] { return path + ": " + reason; });
template <typename MakeText>
void Log(LogCategory category, LogLevel level, MakeText&& makeText) {
    if (LogWanted(category, level))
        WriteLog(category, level, std::forward<MakeText>(makeText)());
}

}  // namespace recplay
