// --report: one JSON object a line for every recording, appended as each one finishes. A line is
// handed to the system in a single write() on a file opened for appending, so a run that is
// killed leaves whole lines behind, and several workers may share one report file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace recplay {

struct ReportEntry {
    std::string_view input;
    std::string_view output;  // may be empty (nothing planned)
    std::string_view format;  // "wav", "flac", "opus" or "mp3"
    std::uint64_t samples = 0;
    std::string_view status;  // "converted", "skipped" or "failed"
    std::string_view error;   // empty unless failed
};

// {"input": ..., "output": ..., "format": ..., "samples": N, "seconds": S, "status": ...,
// "error": null or text} and a line break. A name that is not UTF-8 gets "inputHex"/"outputHex"
// with its exact bytes, as --info --json does.
std::string ReportLine(const ReportEntry& entry);

class ReportFile {
public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens `path` for appending, creating it when missing.
    bool Open(const std::string& path, FileError* error);
    // Safe from several threads at once.
    bool Append(const ReportEntry& entry, FileError* error);
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
    std::mutex mutex_;  // keeps a retried partial write next to its first part
};

}  // namespace recplay
