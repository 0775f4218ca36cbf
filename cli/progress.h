// The progress bar on a terminal's standard error, and the messages that must not tear it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace recplay {

// `text` with its control characters shown as escapes (\n, \t, \r, \xHH), so that a file name
// with a line break still makes one line of a message.
std::string OneLine(std::string_view text);

// Serialises everything written to standard error. When a bar is shown, a message first clears
// the bar's line; the next Draw() puts the bar back.
class Console {
public:
    void Message(const std::string& line);  // writes OneLine(line) + '\n'
    void SetBarShown(bool shown);
    void DrawBar(const std::string& bar);  // replaces the bar's line
    void ClearBar();

private:
    std::mutex mutex_;
    bool barShown_ = false;
    bool barOnScreen_ = false;
};

// How far a run is. Skipped recordings are kept apart: they take no time, so counting them as
// done would make the estimate of the time left promise far too little.
struct ProgressCounts {
    std::size_t filesDone = 0;     // converted or failed
    std::uint64_t bytesDone = 0;   // of their recordings
    std::size_t filesSkipped = 0;  // kept by --skip-existing
    std::uint64_t bytesSkipped = 0;
};

class ProgressBar {
public:
    ProgressBar(std::size_t totalFiles, std::uint64_t totalBytes);
    // The line for this moment, fitted into `columns`.
    std::string Render(const ProgressCounts& counts, int columns) const;
    // The same, `elapsedSeconds` after the start.
    std::string RenderAt(const ProgressCounts& counts, int columns, double elapsedSeconds) const;

private:
    std::size_t totalFiles_;
    std::uint64_t totalBytes_;
    std::chrono::steady_clock::time_point start_;
};

// "1:05", "1:02:03".
std::string FormatDuration(double seconds);
// "950 B", "12.3 MB".
std::string FormatBytes(std::uint64_t bytes);

}  // namespace recplay
