// Which recordings a recconv run converts and where each output goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encode/output_format.h"

namespace recplay {

// One recording to convert (or inspect) and the file it becomes.
struct BatchJob {
    std::string input;        // the recording, as given or as found under a given folder
    std::string output;       // the final output path; "-" for standard output; empty for --info
    std::uint64_t sizeBytes;  // the recording's size when it was found (for progress)
    std::string shardKey;     // the path below the folder it was found under, or as given
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    int failures = 0;  // inputs that could not be planned (already reported)
};

// Where the outputs go.
struct OutputRule {
    std::string outputFile;                   // -o: the single output ("-" for standard output)
    std::string outputFolder;                 // -d: a folder that takes every output, mirroring given folders
    bool inspectOnly = false;                 // --info: no outputs at all
    OutputFormat format = OutputFormat::Wav;  // --to: the outputs' kind and extension
    // --files-from with -d: a recording's whole path, not just its name, is mirrored below the
    // output folder, as the paths below a given folder are.
    bool mirrorGivenPaths = false;
};

// Reports a problem with one path (already formatted as "PATH", "REASON").
using ProblemReporter = std::function<void(const std::string& path, const std::string& reason)>;

// The path below an output folder that mirrors `path` given relative to the current folder (or
// absolute): "rec/a.DAT" -> "rec/a.DAT", "/mnt/rec/a.DAT" -> "mnt/rec/a.DAT", "./a.DAT" -> "a.DAT".
// Empty when the path climbs out with "..", which would put its output outside the folder.
std::string MirroredPath(std::string_view path);

// Expands folders (recursively, in name order, skipping hidden entries) and decides each output.
// Problems (an unreadable folder, two recordings that would write one output file) are reported and
// counted; `notice` tells of folders that hold no recording.
BatchPlan PlanBatch(const std::vector<std::string>& inputs, const OutputRule& rule, const ProblemReporter& report,
                    const ProblemReporter& notice);

}  // namespace recplay
