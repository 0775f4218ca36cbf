/*
 * Writes the progress bar and the messages around it to standard error. OneLine turns each message
 * into a single line with escaped control characters. Console serialises every write under one
 * mutex and tracks whether a bar line is on screen, so a message first erases the bar, and DrawBar
 * draws it again only after SetBarShown(true). ProgressBar keeps the run's totals and start time:
 * Render measures the elapsed time, and RenderAt turns the counts into a line using FormatBytes
 * and FormatDuration, leaving out what was skipped.
 */
#include "cli/progress.h"

#include "cli/signals.h"
#include "decode/duration_text.h"
#include "platform/system.h"

#include <algorithm>
#include <cstdio>

namespace recplay {

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The cast lets bytes above 0x7F, as in UTF-8 names, pass unchanged; only bytes below 0x20
        // and 0x7F are escaped, so 0x1B becomes \x1b.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void Console::Message(const std::string& line) {
    // Escaping is done before the lock is taken, so other threads wait only for the writes
    // themselves.
    const std::string text = OneLine(line);
    const std::lock_guard lock(mutex_);
    if (barOnScreen_)
        std::fputs(EraseLineText(kStandardError).c_str(), stderr);
    // The bar is gone until the next DrawBar, so a later ClearBar has nothing to erase.
    barOnScreen_ = false;
    SetBarOnScreen(false);
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Console::SetBarShown(bool shown) {
    const std::lock_guard lock(mutex_);
    barShown_ = shown;
}

void Console::DrawBar(const std::string& bar) {
    const std::lock_guard lock(mutex_);
    if (!barShown_)
        return;
    std::fputs("\r", stderr);
    std::fputs(bar.c_str(), stderr);
    std::fputs(EraseRestOfLineText(kStandardError, bar.size()).c_str(), stderr);
    std::fflush(stderr);
    barOnScreen_ = true;
    SetBarOnScreen(true);
}

void Console::ClearBar() {
    const std::lock_guard lock(mutex_);
    if (barOnScreen_)
        std::fputs(EraseLineText(kStandardError).c_str(), stderr);
    std::fflush(stderr);
    barOnScreen_ = false;
    SetBarOnScreen(false);
}

ProgressBar::ProgressBar(std::size_t totalFiles, std::uint64_t totalBytes)
    : totalFiles_(totalFiles), totalBytes_(totalBytes), start_(std::chrono::steady_clock::now()) {}

std::string ProgressBar::Render(const ProgressCounts& counts, int columns) const {
    return RenderAt(counts, columns, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}

std::string ProgressBar::RenderAt(const ProgressCounts& counts, int columns, double elapsed) const {
    // The work of this run: what it converts, not what it found already done.
    const std::size_t totalFiles = totalFiles_ - std::min(counts.filesSkipped, totalFiles_);
    const std::uint64_t totalBytes = totalBytes_ - std::min(counts.bytesSkipped, totalBytes_);
    const std::size_t filesDone = std::min(counts.filesDone, totalFiles);
    const std::uint64_t bytesDone = std::min(counts.bytesDone, totalBytes);
    // Bytes decide the fraction; files decide it only when no bytes are to be converted, and an
    // empty run counts as finished.
    const double fraction = totalBytes > 0   ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                            : totalFiles > 0 ? static_cast<double>(filesDone) / static_cast<double>(totalFiles)
                                             : 1.0;
    std::string text(1, ' ');
    text += std::to_string(filesDone) + "/" + std::to_string(totalFiles) + " files  " + FormatBytes(bytesDone) + "/" +
            FormatBytes(totalBytes) + "  " + FormatDuration(elapsed);
    // The estimate needs a little history before it means anything.
    if (fraction > 0.0 && fraction < 1.0 && elapsed >= 1.0)
        text += ", ~" + FormatDuration(elapsed / fraction - elapsed) + " left";
    if (counts.filesSkipped > 0)
        text += ", " + std::to_string(counts.filesSkipped) + " skipped";

    // Example: 80 columns and a 50-character text leave room 27, so the bar is 27 wide and has 13
    // '#' at fraction 0.5; with room below 10 the bar is dropped and the text is cut to columns -
    // 1.
    const int room = columns - 1 - static_cast<int>(text.size()) - 2;  // the last column stays free
    if (room < 10)
        return text.substr(0, static_cast<std::size_t>(std::max(columns - 1, 0)));
    const int width = std::min(room, 40);
    const int filled = static_cast<int>(fraction * width);
    std::string line;
    line.reserve(static_cast<std::size_t>(width) + 2 + text.size());
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '.');
    line += ']';
    line += text;
    return line;
}

std::string FormatDuration(double seconds) {
    // Rounds to the nearest second and clamps negative values to zero, so 89.6 gives 90.
    return ClockText(static_cast<std::uint64_t>(std::max(seconds, 0.0) + 0.5));
}

std::string FormatBytes(std::uint64_t bytes) {
    char text[32];
    const double value = static_cast<double>(bytes);
    // Decimal units: 999 gives "999 B", 12345 gives "12.3 kB" and 1500000000 gives "1.50 GB".
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f kB", value / 1e3);
    else if (bytes < 1000ull * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
    return text;
}

}  // namespace recplay
