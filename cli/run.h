// A recconv run once its arguments are parsed: plan, convert or inspect, report, exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/shard.h"
#include "decode/recording.h"
#include "encode/output_format.h"

namespace recplay {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Worth another try: an output or the report could not be written for a passing reason (a full
// disk or quota, an I/O error, a busy resource), or a recording changed while it was read. Takes
// precedence over kExitFailed.
inline constexpr int kExitRetry = 3;

// What the command line asked for.
struct Options {
    std::optional<std::string> outputFile;
    std::string outputFolder;
    unsigned jobs = 0;  // 0: one per processor
    bool quiet = false;
    bool skipExisting = false;
    bool info = false;
    bool marks = false;  // --marks: print the reviewer's marks instead of converting
    bool json = false;
    bool strict = false;   // --strict
    bool analyse = false;  // --analyse
    std::optional<RecordingFormat> format;
    OutputFormat to = OutputFormat::Wav;
    std::optional<std::string> filesFrom;  // a manifest ("-": standard input) instead of inputs
    bool nulSeparated = false;             // -0
    std::optional<Shard> shard;
    std::string reportPath;  // --report; empty: none
    std::vector<std::string> inputs;
};

// Does what `options` ask; returns the exit status. Failures are told on standard error.
int Run(const Options& options);

}  // namespace recplay
