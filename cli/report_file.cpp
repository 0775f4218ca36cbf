/*
 * Formats report lines and appends them to a file. ReportLine builds one JSON line from a
 * ReportEntry: AddName adds a hex form of any name that JsonString altered, and UtcTimeText stamps
 * the time. ReportFile holds one descriptor, and Append writes each line in a single call under a
 * mutex, removing a line that landed only in part. Append, SyncIfDue and Sync share a flag and a
 * timestamp that decide when the file is flushed to disk. Open comes first; until then fd_ is -1.
 */
#include "cli/report_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "cli/json_text.h"
#include "cli/report.h"
#include "decode/duration_text.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {

namespace {

void AddName(std::string& line, const char* key, std::string_view value) {
    bool replaced = false;
    line += "\"";
    line += key;
    line += "\": " + JsonString(value, &replaced);
    // The key gains a Hex twin, such as "inputHex", that holds the exact bytes when JsonString
    // changed some.
    if (replaced) {
        line += ", \"";
        line += key;
        line += "Hex\": \"" + HexBytes(value) + "\"";
    }
}

}  // namespace

std::string ReportLine(const ReportEntry& entry) {
    std::string line = "{";
    AddName(line, "input", entry.input);
    line += ", ";
    AddName(line, "output", entry.output);
    if (!entry.member.empty()) {
        line += ", ";
        AddName(line, "member", entry.member);
    }
    line += ", \"format\": " + JsonString(entry.format);
    line += ", \"samples\": " + std::to_string(entry.samples);
    line += ", \"seconds\": " + SecondsText(entry.samples);
    line += ", \"status\": " + JsonString(entry.status);
    line += ", \"error\": " + (entry.error.empty() ? std::string("null") : JsonString(entry.error));
    line += ", \"warning\": " + (entry.warning.empty() ? std::string("null") : JsonString(entry.warning));
    line += ", \"time\": " + JsonString(entry.time);
    const auto orNull = [](std::string_view text) { return text.empty() ? std::string("null") : JsonString(text); };
    line += ", \"inputSha256\": " + orNull(entry.inputSha256);
    line += ", \"outputSha256\": " + orNull(entry.outputSha256);
    line += ", \"options\": " + orNull(entry.options);
    if (entry.analysis != nullptr)
        line += ", " + AnalysisJsonMembers(*entry.analysis);
    line += "}\n";
    return line;
}

std::string UtcTimeText(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Example: 5250 ms past a whole minute gives seconds 5 and millis 250, printed as ":05.250".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm utc{};
    UtcCalendarTime(seconds, &utc);
    char text[64];
    // tm counts years from 1900 and months from 0, which is why both are added here.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

ReportFile::ReportFile(WriteFunction write) : write_(write != nullptr ? write : WriteDescriptor) {}

ReportFile::~ReportFile() {
    if (fd_ >= 0)
        CloseDescriptor(fd_);
}

bool ReportFile::Open(const std::string& path, FileError* error, bool followLink) {
    path_ = path;
    int err = 0;
    fd_ = OpenDescriptor(path, followLink ? OpenFor::Appending : OpenFor::AppendingNoFollow, &err);
    // A no-follow open that meets a link at `path` fails with ELOOP; this becomes a NotRegular
    // error that names the option.
    if (fd_ < 0 && err == ELOOP && !followLink)
        return Fail(error, path, "is a symbolic link; not followed (--report-follow-link writes through it)",
                    FileErrorKind::NotRegular);
    if (fd_ < 0)
        return FailWith(error, path, err);
    // Starting the clock here makes the first timed flush due kSyncEvery after opening.
    lastSync_ = std::chrono::steady_clock::now();
    return true;
}

bool ReportFile::Append(const ReportEntry& given, FileError* error) {
    // The caller's entry is copied, and the time, when it must be added, is formatted before the
    // lock is taken.
    ReportEntry entry = given;
    const std::string time = given.time.empty() ? UtcTimeText(std::chrono::system_clock::now()) : std::string();
    if (given.time.empty())
        entry.time = time;
    const std::string line = ReportLine(entry);
    const std::lock_guard lock(mutex_);
    std::ptrdiff_t n;
    // A write interrupted by a signal before it wrote anything is retried.
    while ((n = write_(fd_, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    if (n != static_cast<std::ptrdiff_t>(line.size())) {
        // A short write sets no errno, so it is reported as lack of space.
        const int err = n < 0 ? errno : ENOSPC;
        if (n > 0) {
            // Appending leaves the offset after our part: cut it off, unless another writer of a
            // shared report has appended after it meanwhile.
            const std::int64_t end = SeekDescriptor(fd_, 0, SEEK_CUR);
            const std::optional<PathStatus> st = StatusOfDescriptor(fd_);
            // The file's size must equal our offset, which means no other writer appended after
            // us. Example: 80 of 120 bytes written and offset and size both 1080 gives a
            // truncation to 1000. A write of zero bytes leaves nothing to cut.
            if (end < n || !st || st->size != static_cast<std::uint64_t>(end) ||
                TruncateDescriptor(fd_, static_cast<std::uint64_t>(end - n)) != 0)
                return FailWith(error, path_, err,
                                "a line was written in part and could not be cut off again (" + std::to_string(n) +
                                    " of " + std::to_string(line.size()) + " bytes)");
        }
        return FailWith(error, path_, err);
    }
    unsynced_ = true;
    return SyncIfDueLocked(error);
}

bool ReportFile::SyncIfDue(FileError* error) {
    const std::lock_guard lock(mutex_);
    return SyncIfDueLocked(error);
}

bool ReportFile::SyncIfDueLocked(FileError* error) {
    // Nothing is done without an open file, without new lines, or before kSyncEvery has passed.
    if (fd_ < 0 || !unsynced_ || std::chrono::steady_clock::now() - lastSync_ < kSyncEvery)
        return true;
    if (const int err = SyncDescriptor(fd_, true); err != 0)
        return FailWith(error, path_, err, "cannot flush to disk");
    lastSync_ = std::chrono::steady_clock::now();
    unsynced_ = false;
    return true;
}

bool ReportFile::Sync(FileError* error) {
    const std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return true;
    if (const int err = SyncDescriptor(fd_); err != 0)
        return FailWith(error, path_, err, "cannot flush to disk");
    // A report this run created is found after a power cut only when its folder holds its name.
    SyncFolder(std::string(FolderOf(path_)));
    lastSync_ = std::chrono::steady_clock::now();
    unsynced_ = false;
    return true;
}

}  // namespace recplay
