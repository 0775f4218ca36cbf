// recconv's usage rules, as one table: the arguments, and either the usage error they give or what
// they ask for. Parsed by the library itself; cli_test starts the program for the few cases that
// prove the exit status and the messages end to end.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace recplay {
namespace {

// One row of the table. Which constructor builds it decides its kind: a std::function gives an
// accepted row, a string gives a refused one. The loop tells them apart only by whether error is
// empty, so a refused row needs a non-empty message.
struct Case {
    // Accepted, asking for what `asked` checks.
    Case(std::vector<std::string> a, std::function<bool(const Command&)> what) : args(std::move(a)), asked(what) {}
    // Refused with `message`; `onTerminal`: while standard output is a terminal.
    Case(std::vector<std::string> a, std::string message, bool onTerminal = false)
        : args(std::move(a)), error(std::move(message)), terminal(onTerminal) {}

    // Only the words after the program's name; the first word is already an option or a recording.
    std::vector<std::string> args;
    std::string error;                          // the whole message; empty: accepted
    std::function<bool(const Command&)> asked;  // when accepted: what it asks for
    bool terminal = false;                      // standard output is a terminal
};

// The plain conversion action, as opposed to the help and version actions that the last accepted
// rows ask for.
bool Runs(const Command& c) {
    return c.action == CommandAction::Run;
}

// Each row is parsed on its own with a fresh context, so rows cannot affect each other, and their
// order only groups them for the reader.
TEST(ParseOptions, EveryUsageRule) {
    // Messages shared by several rows are built once, so every row that shares one expects the
    // same wording. The whole string is compared, so any change to recconv's text must be made
    // here too.
    const std::string writesNothingMarks =
        "--marks writes nothing; -o, -d, --to, --report, --analyse, --strict and --skip-existing do not go with it";
    const std::string writesNothingInfo =
        "--info writes nothing; -o, -d, --to, --report and --skip-existing do not go with it";
    // --denoise is refused in two ways: with a mode that writes no audio at all, and with the
    // evidence options, which must export the samples unchanged.
    const std::string denoiseWritesAudio =
        "--denoise goes with a conversion; --info, --marks, --tar-list and --tar-extract write no audio of their own";
    const std::string denoiseKeepsNoEvidence =
        "--denoise changes the samples; --clip, --redact, --redact-marks and --manifest export them as recorded";
    // Accepted rows come first, then each option's own argument, then how options combine; some
    // refused rows repeat an accepted row's words and differ only in terminal.
    const Case cases[] = {
        // What is asked for.
        {{"a.DAT"},
         [](const Command& c) {
             // With a bare recording every choice stays at its default: WAV output, no decoder
             // forced, no shard, and jobs 0 where -j was not given, since -j itself refuses 0.
             const Options& o = c.options;
             return Runs(c) && o.inputs == std::vector<std::string>{"a.DAT"} && !o.outputFile &&
                    o.outputFolder.empty() && o.to == OutputFormat::Wav && !o.format && o.jobs == 0 && !o.info &&
                    !o.marks && !o.quiet && !o.verbose && !o.shard;
         }},
        {{"-o", "call.flac", "a.DAT"},
         [](const Command& c) { return c.options.outputFile == "call.flac" && c.options.to == OutputFormat::Flac; }},
        {{"--to", "mp3", "-o", "call.MP3", "a.DAT"},
         [](const Command& c) { return c.options.to == OutputFormat::Mp3; }},
        {{"-o", "-", "--to", "opus", "a.DAT"},
         [](const Command& c) { return c.options.outputFile == "-" && c.options.to == OutputFormat::Opus; }},
        {{"-d", "out", "-j", "4", "-q", "-v", "a.DAT", "b.DAT"},
         [](const Command& c) {
             // -q and -v are accepted together, and each sets its own flag.
             const Options& o = c.options;
             return o.outputFolder == "out" && o.jobs == 4 && o.quiet && o.verbose && o.inputs.size() == 2;
         }},
        {{"--verbose", "--from", "oki", "--strict", "x.DAT"},
         [](const Command& c) {
             // --from here and --format in the next row both set the same format field.
             return c.options.verbose && c.options.format == RecordingFormat::Oki && c.options.strict;
         }},
        {{"--format", "ima", "x.DAT"}, [](const Command& c) { return c.options.format == RecordingFormat::Ima; }},
        {{"--json", "a.DAT"}, [](const Command& c) { return c.options.json && c.options.info; }},
        {{"--marks", "--json", "a.DAT"},
         [](const Command& c) { return c.options.marks && c.options.json && !c.options.info; }},
        {{"--analyze", "--report", "r.jsonl", "--skip-existing", "a.DAT"},
         [](const Command& c) {
             // The spelling --analyze sets the same flag as --analyse, the spelling the refused
             // rows use.
             return c.options.analyse && c.options.reportPath == "r.jsonl" && c.options.skipExisting;
         }},
        {{"--files-from", "-", "-0", "-d", "out"},
         [](const Command& c) {
             // With --files-from the recordings come from the list, so inputs stays empty; -0 is
             // accepted only next to it.
             return c.options.filesFrom == "-" && c.options.nulSeparated && c.options.inputs.empty();
         }},
        {{"--shard", "auto/4", "a.DAT"},
         [](const Command& c) {
             // auto/4 takes the shard from JOB_COMPLETION_INDEX, which the loop's environment
             // gives as "2". index holds K as in K/N, counted from 1, so 2 becomes shard 3 of 4,
             // in line with '5/4' being refused as outside 1 to 4.
             return c.options.shard && c.options.shard->index == 3 && c.options.shard->count == 4;
         }},
        {{"--", "-o", "--info"},
         [](const Command& c) {
             // After --, words that look like options are taken as recording names.
             return c.options.inputs == std::vector<std::string>{"-o", "--info"};
         }},
        {{"-o", "-", "a.DAT"}, [](const Command& c) { return Runs(c); }},
        // A recording on standard input goes to standard output unless told otherwise.
        {{"--from", "gsm", "-"},
         [](const Command& c) { return c.options.FromStandardInput() && c.options.outputFile == "-"; }},
        {{"--name", "2019/P-1.DAT", "-d", "out", "-"},
         [](const Command& c) {
             // With --name and -d the output goes into the folder under the given name, so the
             // standard-input default of -o - is not applied.
             return c.options.name == "2019/P-1.DAT" && !c.options.outputFile && c.options.outputFolder == "out";
         }},
        {{"--to", "opus", "--opus-complexity", "0", "-d", "out", "a.DAT"},
         [](const Command& c) { return c.options.encoder.opusComplexity == 0; }},
        {{"-o", "x.opus", "a.DAT"},
         [](const Command& c) { return c.options.encoder.opusComplexity == kDefaultOpusComplexity; }},
        {{"--skip-done", "a.jsonl", "--skip-done", "b.jsonl", "--report", "r", "--report-follow-link", "rec"},
         [](const Command& c) {
             // Repeated --skip-done keeps every report in the order given, unlike -o, which is
             // refused when given twice.
             return c.options.skipDone == std::vector<std::string>{"a.jsonl", "b.jsonl"} && c.options.reportFollowsLink;
         }},
        {{"--tar", "s/1.tar", "--shard", "1/4", "rec"},
         [](const Command& c) { return c.options.tar == "s/1.tar" && c.options.outputFolder.empty(); }},
        {{"--tar-extract", "s.tar", "-o", "-", "a/b.wav"},
         [](const Command& c) { return c.options.tarExtract == "s.tar" && c.options.inputs.size() == 1; }},
        {{"--tar-list", "-", "--json"}, [](const Command& c) { return c.options.tarList == "-" && c.options.json; }},
        {{"--denoise", "--to", "flac", "-d", "out", "a.DAT"},
         [](const Command& c) { return c.options.denoise && c.options.to == OutputFormat::Flac; }},
        {{"a.DAT"}, [](const Command& c) { return !c.options.denoise; }},
        // Help and version end the parse where they stand.
        {{"-h", "--bogus"}, [](const Command& c) { return c.action == CommandAction::ShowHelp; }},
        {{"--version"}, [](const Command& c) { return c.action == CommandAction::ShowVersion; }},

        // Each option's own argument.
        {{"-o", "a.wav", "-o", "b.wav", "a.DAT"}, "-o given twice"},
        {{"-o", "", "a.DAT"}, "-o needs a file name"},
        {{"-d", "", "a.DAT"}, "-d needs a folder name"},
        {{"-j", "0", "a.DAT"}, "-j needs a whole number of at least 1, not '0'"},
        {{"-j", "two", "a.DAT"}, "-j needs a whole number of at least 1, not 'two'"},
        {{"-j", "4x", "a.DAT"}, "-j needs a whole number of at least 1, not '4x'"},
        {{"--format", "mp3", "a.DAT"}, "unknown input encoding 'mp3' (oki, ima or gsm); the output's kind is --to mp3"},
        {{"--from", "adpcm", "a.DAT"}, "unknown input encoding 'adpcm' (oki, ima or gsm)"},
        {{"--to", "aac", "a.DAT"}, "unknown output kind 'aac' (wav, flac, opus or mp3)"},
        {{"--files-from", ""}, "--files-from needs a file name ('-' for standard input)"},
        {{"--shard", "3", "a.DAT"}, "--shard needs K/N or auto/N, not '3'"},
        {{"--shard", "5/4", "a.DAT"}, "shard 5 does not exist: K must be 1 to 4"},
        {{"--report", "", "a.DAT"}, "--report needs a file name"},
        {{"a.DAT", "-o"}, "option '-o' needs an argument"},
        {{"a.DAT", "--to"}, "option '--to' needs an argument"},
        {{"-x", "a.DAT"}, "unknown option '-x'"},
        {{"a.DAT", "--bogus"}, "unknown option '--bogus'"},
        {{"--info=yes", "a.DAT"}, "option '--info=yes' takes no argument"},

        // How the options go together.
        {{}, "no recording given"},
        {{"-q"}, "no recording given"},
        {{"--files-from", "list", "a.DAT"},
         "--files-from takes the recordings from its list; give none on the command line"},
        {{"-0", "a.DAT"}, "-0 goes with --files-from"},
        {{"-o", "x.wav", "-d", "out", "a.DAT"}, "-o and -d cannot be used together"},
        {{"-o", "x.wav", "a.DAT", "b.DAT"}, "-o takes exactly one recording (use -d for several)"},
        {{"-o", "x.wav", "--files-from", "list"}, "-o takes exactly one recording (use -d for several)"},
        {{"--marks", "--info", "a.DAT"}, "--marks and --info are two different listings; give one"},
        {{"--marks", "-d", "out", "a.DAT"}, writesNothingMarks},
        {{"--marks", "--strict", "a.DAT"}, writesNothingMarks},
        {{"--marks", "--to", "flac", "a.DAT"}, writesNothingMarks},
        {{"--info", "-o", "x.wav", "a.DAT"}, writesNothingInfo},
        {{"--json", "--report", "r.jsonl", "a.DAT"}, writesNothingInfo},
        {{"--info", "--skip-existing", "a.DAT"}, writesNothingInfo},
        {{"--where", "silence>10 unreviewed", "a.DAT"},
         [](const Command& c) { return c.options.info && c.options.where == "silence>10 unreviewed"; }},
        {{"--where", "nospeech", "-d", "out", "a.DAT"}, writesNothingInfo},
        {{"--where", "silence>", "a.DAT"}, "--where 'silence>': \"silence>\": a number is wanted after >"},
        {{"--where", "nospeech", "--marks", "a.DAT"}, "--where picks calls for --info, not for --marks"},
        {{"--to", "opus", "-o", "x.mp3", "a.DAT"}, "-o x.mp3 names MP3 but --to asks for opus"},
        {{"-o", "x.WAV", "--to", "flac", "a.DAT"}, "-o x.WAV names WAV but --to asks for flac"},
        {{"--analyse", "--info", "a.DAT"},
         "--info measures speech and loudness anyway; --analyse goes with a conversion"},
        {{"--analyse", "-d", "out", "a.DAT"},
         "--analyse adds speech and loudness to the --report lines; name a report"},
        {{"--strict", "--info", "a.DAT"}, "--strict goes with a conversion, not with --info"},
        {{"-o", "-", "a.DAT"}, "refusing to write a WAV file to a terminal; redirect standard output", true},
        {{"--from", "gsm", "-"}, "refusing to write a WAV file to a terminal; redirect standard output", true},
        {{"-"}, "a recording on standard input has no name to choose its decoder: give --from or --name"},
        {{"--from", "gsm", "-", "a.DAT"}, "'-' (standard input) is one recording; give no other"},
        {{"--from", "gsm", "--files-from", "l", "-"}, "'-' (standard input) and --files-from cannot be used together"},
        {{"--name", "x.DAT", "a.DAT"}, "--name names the recording read from standard input ('-')"},
        {{"--from", "gsm", "-d", "out", "-"},
         "-d needs --name for the recording on standard input, to name its output"},
        {{"--name", "", "-"}, "--name needs a name"},
        {{"--from", "gsm", "--marks", "-"},
         "--marks finds a recording's marks by its file; '-' (standard input) has none"},
        {{"--opus-complexity", "11", "--to", "opus", "a.DAT"},
         "--opus-complexity needs a whole number from 0 to 10, not '11'"},
        {{"--opus-complexity", "5", "--to", "flac", "a.DAT"}, "--opus-complexity goes with --to opus"},
        {{"--opus-complexity", "5", "-o", "x.mp3", "a.DAT"}, "--opus-complexity goes with --to opus"},
        {{"--skip-done", "r", "-o", "-", "a.DAT"},
         "--skip-done would leave standard output empty for a recording it skips; write to a file"},
        {{"--skip-done", "r", "--info", "a.DAT"}, "--skip-done goes with a conversion"},
        {{"--report-follow-link", "a.DAT"}, "--report-follow-link goes with --report"},
        {{"--tar", "s.tar", "-d", "out", "rec"},
         "--tar writes every output into the tar file; -o and -d do not go with it"},
        {{"--tar", "s.tar", "--skip-existing", "rec"},
         "--tar writes no loose outputs for --skip-existing to look at; use --skip-done with a report"},
        {{"--tar", "s.tar", "--from", "gsm", "-"},
         "--tar collects many recordings; convert one from standard input with -o"},
        {{"--tar-list", "s.tar", "a.wav"}, "--tar-list lists every member; give no names"},
        {{"--tar", "-", "rec"}, "--tar writes its index beside the tar file; name a file, not '-'"},
        {{"--tar-list", "s.tar", "-d", "x"}, "--tar-list writes nothing; -o and -d do not go with it"},
        {{"--tar-extract", "s.tar", "--to", "flac"},
         "--tar-extract reads a tar file recconv wrote; it takes -d, -o, --json, -q and member names only"},
        {{"--tar-extract", "s.tar", "-o", "x.wav", "a.wav", "b.wav"}, "-o writes one member; name exactly one"},
        {{"--tar-list", "a.tar", "--tar-extract", "b.tar"}, "--tar-list and --tar-extract take one tar file, once"},
        {{"-o", "-", "--to", "mp3", "a.DAT"},
         "refusing to write a MP3 file to a terminal; redirect standard output",
         true},
        {{"--denoise", "--info", "a.DAT"}, denoiseWritesAudio},
        {{"--json", "--denoise", "a.DAT"}, denoiseWritesAudio},
        {{"--marks", "--denoise", "a.DAT"}, denoiseWritesAudio},
        {{"--tar-extract", "s.tar", "--denoise"}, denoiseWritesAudio},
        {{"--denoise", "--clip", "1-2", "-d", "out", "a.DAT"}, denoiseKeepsNoEvidence},
        {{"--denoise", "--redact", "1-2", "-d", "out", "a.DAT"}, denoiseKeepsNoEvidence},
        {{"--denoise", "--redact-marks", "-d", "out", "a.DAT"}, denoiseKeepsNoEvidence},
        {{"--manifest", "--denoise", "-o", "x.flac", "a.DAT"}, denoiseKeepsNoEvidence},
    };
    // Each row is checked under a trace of its arguments, so a failing row is named in the test's
    // output.
    for (const Case& c : cases) {
        // Each argument is quoted, so an empty one such as -o '' shows in the trace.
        std::string shown;
        for (const std::string& arg : c.args)
            shown += "'" + arg + "' ";
        SCOPED_TRACE(shown);
        ParseContext context;
        // Only JOB_COMPLETION_INDEX is answered, with "2"; every other name reads as unset, so no
        // row depends on the real environment.
        context.environment = [](const char* name) -> std::optional<std::string> {
            return std::string(name) == "JOB_COMPLETION_INDEX" ? std::optional<std::string>("2") : std::nullopt;
        };
        // This flag alone can decide a row: '-o - a.DAT' runs when standard output is not a
        // terminal and is refused when it is.
        context.standardOutputIsTerminal = c.terminal;
        // ParseOptions gives back either a Command or an error carrying the message, as has_value
        // and error() show.
        const auto parsed = ParseOptions(c.args, context);
        if (!c.error.empty()) {
            // A refused row must fail to parse and give its message word for word; it has no asked
            // check to run.
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message, c.error);
            continue;
        }
        // An unexpected refusal prints recconv's message, so the rule that fired is visible
        // without a rerun.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        // asked looks only at the fields its row is about; the defaults of the rest are checked by
        // the first row.
        EXPECT_TRUE(c.asked(*parsed));
    }
}

}  // namespace
}  // namespace recplay
