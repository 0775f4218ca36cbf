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
    // With -d: the given folder whose tree the output mirrors, and the output folder that mirrors
    // it; the output's folders below take the permission bits of the folders they mirror.
    std::string mirrorFrom = {};
    std::string mirrorTo = {};
    // The recording is standard input; `input` is the name it goes by (--name, or "standard input").
    bool standardInput = false;
    std::size_t sequence = 0;  // where the walk found it, among the jobs and the problems
};

// A problem found while listing (an unreadable folder, a loop of links, two recordings for one
// output), with the shard that owns it: the shard of its path, as for a recording.
struct PlanProblem {
    std::string path;
    std::string reason;
    std::string shardKey;
    std::size_t sequence = 0;  // where the walk found it, among the jobs and the problems
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    std::vector<PlanProblem> problems;  // inputs that could not be planned (not yet told)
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
    // --tar: the outputs are members of a tar file, named as -d would name their files below it.
    bool intoTar = false;
};

// A member's name for a planned output when OutputRule::intoTar ("./2019/a.wav" -> "2019/a.wav").
std::string TarMemberOf(const std::string& plannedOutput);

// Reports a problem with one path (already formatted as "PATH", "REASON").
using ProblemReporter = std::function<void(const std::string& path, const std::string& reason)>;

// The path below an output folder that mirrors `path` given relative to the current folder (or
// absolute): "rec/a.DAT" -> "rec/a.DAT", "/mnt/rec/a.DAT" -> "mnt/rec/a.DAT", "./a.DAT" -> "a.DAT".
// Empty when the path climbs out with "..", which would put its output outside the folder.
std::string MirroredPath(std::string_view path);

// Expands folders (recursively, in name order, skipping hidden entries, following links to folders
// but never round a loop) and decides each output. With -d and several folders given, each keeps
// its own name below the output folder (as cp -r does); one folder mirrors into it directly.
// Problems (an unreadable folder, a loop, two recordings that would write one output file) are
// collected in the plan; `notice` tells of folders that hold no recording.
BatchPlan PlanBatch(const std::vector<std::string>& inputs, const OutputRule& rule, const ProblemReporter& notice);

}  // namespace recplay
