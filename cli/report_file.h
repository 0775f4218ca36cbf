// --report: one JSON object a line for every recording and attempt, appended as each one finishes.
// A line is handed to the system in a single write() on a file opened for appending, so a run
// that is killed leaves whole lines behind and several workers may share one report file; a write
// that lands only in part is cut off again. The report is flushed to disk every few seconds and
// before the run ends, so that a power cut after the run keeps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "analysis/recording_analysis.h"
#include "platform/file_io.h"

namespace recplay {

struct ReportEntry {
    std::string_view input;
    std::string_view output;  // may be empty (nothing planned)
    std::string_view format;  // "wav", "flac", "opus" or "mp3"
    std::uint64_t samples = 0;
    std::string_view status;                    // "converted", "skipped" or "failed"
    std::string_view error;                     // empty unless failed
    std::string_view warning = {};              // converted, but worth a look (empty: none)
    std::string_view time = {};                 // when the attempt ended (UTC, ISO 8601); Append() fills it in
    const AnalysisSummary* analysis = nullptr;  // with --analyse: its members are added
    std::string_view inputSha256 = {};          // of the recording's bytes (empty: not known)
    std::string_view outputSha256 = {};         // of the output's bytes, as they were stored (empty: none)
    std::string_view options = {};              // what decides the output (OptionsFingerprint); empty: none
    std::string_view member = {};               // with --tar: the output's name inside the tar file `output`
};

// {"input": ..., "output": ..., "format": ..., "samples": N, "seconds": S, "status": ...,
// "error": null or text, "warning": null or text, "time": ..., "inputSha256": null or 64 hex digits,
// "outputSha256": ..., "options": null or text} and a line break; with --tar "member" follows
// "output". A name that is not UTF-8 gets "inputHex"/"outputHex"/"memberHex" with its exact bytes,
// as --info --json does.
std::string ReportLine(const ReportEntry& entry);

// "2026-03-01T12:00:05.250Z".
std::string UtcTimeText(std::chrono::system_clock::time_point when);

class ReportFile {
public:
    // The system's write(), or a stand-in that tests use to make a write land in part.
    using WriteFunction = std::ptrdiff_t (*)(int fd, const void* data, std::size_t count);

    explicit ReportFile(WriteFunction write = nullptr);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens `path` for appending, creating it when missing. A symbolic link there is refused
    // unless `followLink`: a report named in a shared folder must not let another user's link send
    // the lines (and, as root, the right to write) into a file of theirs.
    bool Open(const std::string& path, FileError* error, bool followLink = false);
    // Safe from several threads at once. A write that lands only in part is cut off again
    // (ftruncate to the end of the last whole line) and reported.
    bool Append(const ReportEntry& entry, FileError* error);
    // Flushes what was appended to disk.
    bool Sync(FileError* error);
    // The same when lines wait for it and the last flush is kSyncEvery old (a long recording
    // between two lines); called from time to time by the run.
    bool SyncIfDue(FileError* error);
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // Appends are flushed to disk when the last flush is at least this old.
    static constexpr std::chrono::seconds kSyncEvery{2};

private:
    bool SyncIfDueLocked(FileError* error);

    WriteFunction write_;
    int fd_ = -1;
    std::string path_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point lastSync_;
    bool unsynced_ = false;
};

}  // namespace recplay
