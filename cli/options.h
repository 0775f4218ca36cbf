// recconv's command line: what it asks for, or why it is bad usage. A pure function of the
// arguments and of the little it sees of the world (the environment for --shard auto/N, whether
// standard output is a terminal), so that every usage rule is tested without starting the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/evidence.h"
#include "cli/expected.h"
#include "cli/shard.h"
#include "decode/recording.h"
#include "encode/output_format.h"

namespace recplay {

// What the command line asked for.
struct Options {
    std::optional<std::string> outputFile;
    std::string outputFolder;
    unsigned jobs = 0;  // 0: one per processor
    bool quiet = false;
    bool verbose = false;  // -v: the conversion's and marks' log on standard error
    bool skipExisting = false;
    bool info = false;
    bool marks = false;  // --marks: print the reviewer's marks instead of converting
    bool json = false;
    bool strict = false;   // --strict
    bool analyse = false;  // --analyse
    bool denoise = false;  // --denoise: the player's hiss reduction on every output
    std::optional<RecordingFormat> format;
    OutputFormat to = OutputFormat::Wav;
    std::optional<std::string> filesFrom;  // a manifest ("-": standard input) instead of inputs
    bool nulSeparated = false;             // -0
    std::optional<Shard> shard;
    std::string reportPath;                 // --report; empty: none
    bool reportFollowsLink = false;         // --report-follow-link: the report may be reached through a symbolic link
    std::vector<std::string> skipDone;      // --skip-done: reports of earlier runs
    std::string name;                       // --name: the recording read from standard input ("-")
    std::optional<std::string> tar;         // --tar: every output into this tar file, with an index beside it
    std::optional<std::string> tarList;     // --tar-list: the members of this tar file
    std::optional<std::string> tarExtract;  // --tar-extract: members of this tar file written out
    EncoderSettings encoder;                // --opus-complexity
    EvidenceOptions evidence;               // --clip, --redact, --redact-marks, --redact-with, --manifest
    std::optional<std::string> where;       // --where: the conditions --info picks calls by
    std::vector<std::string> inputs;        // "-": standard input

    bool FromStandardInput() const { return inputs.size() == 1 && inputs.front() == "-"; }
};

enum class CommandAction {
    Run,          // do what the options ask
    ShowHelp,     // -h: print the usage and stop
    ShowVersion,  // -V: print the version and stop
};

struct Command {
    CommandAction action = CommandAction::Run;
    Options options;  // for Run
};

// What a parse sees besides the arguments.
struct ParseContext {
    Environment environment;                // read for --shard auto/N
    bool standardOutputIsTerminal = false;  // -o - is refused onto a terminal
};

// Parses `arguments` (without the program's name). Uses getopt_long, so one parse at a time.
Expected<Command, UsageError> ParseOptions(const std::vector<std::string>& arguments, const ParseContext& context);

}  // namespace recplay
