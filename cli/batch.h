// Which recordings a recconv run converts and where each WAV file goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recplay {

// One recording to convert (or inspect) and the file it becomes.
struct BatchJob {
    std::string input;        // the recording, as given or as found under a given folder
    std::string output;       // the final WAV path; "-" for standard output; empty for --info
    std::uint64_t sizeBytes;  // the recording's size when it was found (for progress)
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    int failures = 0;  // inputs that could not be planned (already reported)
};

// Where the outputs go.
struct OutputRule {
    std::string outputFile;    // -o: the single output ("-" for standard output)
    std::string outputFolder;  // -d: a folder that takes every output, mirroring given folders
    bool inspectOnly = false;  // --info: no outputs at all
};

// Reports a problem with one path (already formatted as "PATH", "REASON").
using ProblemReporter = std::function<void(const std::string& path, const std::string& reason)>;

// The file name with its extension (the text from its last '.') replaced by ".wav".
std::string WavNameFor(std::string_view fileName);

// Expands folders (recursively, in name order, skipping hidden entries) and decides each output.
// Problems (an unreadable folder, two recordings that would write one WAV file) are reported and
// counted; `notice` tells of folders that hold no recording.
BatchPlan PlanBatch(const std::vector<std::string>& inputs, const OutputRule& rule, const ProblemReporter& report,
                    const ProblemReporter& notice);

}  // namespace recplay
