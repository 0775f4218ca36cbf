/*
 * Parses recconv's command line into a Command. The arguments are copied into a writable argv, and
 * getopt_long walks them, filling Options one value at a time and refusing on the first malformed
 * one; the remaining words become the inputs. Combination checks then run in a fixed order:
 * evidence and denoise, then the tar-reading mode (which returns early with its own rules), then
 * standard input, the file list, the listings and the output kind. -h and -V return at once.
 * getopt's optind, opterr, optarg and optopt are process-wide state, which each call resets and
 * changes.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "filter/call_filter.h"

namespace recplay {

namespace {

// Wraps a message so that it can be returned straight through Expected.
Unexpected<UsageError> Refuse(std::string message) {
    return {UsageError{std::move(message)}};
}

std::optional<unsigned> WholeNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses "", "3x" (trailing text), "-1" and "+1" (from_chars takes no sign for an unsigned
    // type) and values too large for unsigned.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

Expected<Command, UsageError> ParseOptions(const std::vector<std::string>& arguments, const ParseContext& context) {
    // Long-only options get codes from 256 up, so none can clash with a short option's character;
    // the default branch relies on this when it reads optopt.
    enum LongOnly {
        kFrom = 256,
        kSkipExisting,
        kInfo,
        kJson,
        kTo,
        kFilesFrom,
        kShard,
        kReport,
        kStrict,
        kAnalyse,
        kMarks,
        kReportFollowLink,
        kSkipDone,
        kName,
        kTar,
        kTarList,
        kTarExtract,
        kOpusComplexity,
        kClip,
        kRedact,
        kRedactMarks,
        kRedactWith,
        kManifest,
        kWhere,
        kDenoise
    };
    // "format" and "analyze" share codes with "from" and "analyse", so either spelling sets the
    // same option.
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"output-dir", required_argument, nullptr, 'd'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"from", required_argument, nullptr, kFrom},
        {"format", required_argument, nullptr, kFrom},  // the former name of --from
        {"strict", no_argument, nullptr, kStrict},
        {"analyse", no_argument, nullptr, kAnalyse},
        {"marks", no_argument, nullptr, kMarks},
        {"analyze", no_argument, nullptr, kAnalyse},
        {"skip-existing", no_argument, nullptr, kSkipExisting},
        {"info", no_argument, nullptr, kInfo},
        {"json", no_argument, nullptr, kJson},
        {"to", required_argument, nullptr, kTo},
        {"files-from", required_argument, nullptr, kFilesFrom},
        {"null", no_argument, nullptr, '0'},
        {"shard", required_argument, nullptr, kShard},
        {"report", required_argument, nullptr, kReport},
        {"report-follow-link", no_argument, nullptr, kReportFollowLink},
        {"skip-done", required_argument, nullptr, kSkipDone},
        {"name", required_argument, nullptr, kName},
        {"tar", required_argument, nullptr, kTar},
        {"tar-list", required_argument, nullptr, kTarList},
        {"tar-extract", required_argument, nullptr, kTarExtract},
        {"opus-complexity", required_argument, nullptr, kOpusComplexity},
        {"clip", required_argument, nullptr, kClip},
        {"redact", required_argument, nullptr, kRedact},
        {"redact-marks", no_argument, nullptr, kRedactMarks},
        {"redact-with", required_argument, nullptr, kRedactWith},
        {"manifest", no_argument, nullptr, kManifest},
        {"where", required_argument, nullptr, kWhere},
        {"denoise", no_argument, nullptr, kDenoise},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long wants a writable argv, and may reorder it.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    // argv[0] holds a program name, as getopt expects; scanning starts after it.
    words.emplace_back("recconv");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvStorage;
    // The pointers point into words, which is not resized after this, so they stay valid for the
    // whole parse.
    for (std::string& word : words)
        argvStorage.push_back(word.data());
    argvStorage.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    char** argv = argvStorage.data();

    Command command;
    Options& options = command.options;
    // With opterr at 0 getopt prints nothing; errors come back as '?' or ':' and are worded below.
    opterr = 0;
    optind = 0;  // glibc: start afresh, forgetting an earlier parse
    bool toGiven = false;
    bool complexityGiven = false;
    bool redactWithGiven = false;
    for (;;) {
        // The leading ':' makes a missing argument return ':' rather than '?'.
        const int c = getopt_long(argc, argv, ":o:d:j:qvhV0", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'o':
                // -o may be given once only, while a repeated -d simply overwrites the folder.
                if (options.outputFile)
                    return Refuse("-o given twice");
                options.outputFile = optarg;
                if (options.outputFile->empty())
                    return Refuse("-o needs a file name");
                break;
            case 'd':
                options.outputFolder = optarg;
                if (options.outputFolder.empty())
                    return Refuse("-d needs a folder name");
                break;
            case 'j': {
                const auto value = WholeNumber(optarg);
                // from_chars accepts 0, so it is refused here; -j needs at least one job.
                if (!value || *value == 0)
                    return Refuse("-j needs a whole number of at least 1, not '" + std::string(optarg) + "'");
                options.jobs = *value;
                break;
            }
            case kOpusComplexity: {
                const auto value = WholeNumber(optarg);
                // The accepted range is 0 through kMaxOpusComplexity, both inclusive.
                if (!value || *value > static_cast<unsigned>(kMaxOpusComplexity))
                    return Refuse("--opus-complexity needs a whole number from 0 to " +
                                  std::to_string(kMaxOpusComplexity) + ", not '" + std::string(optarg) + "'");
                options.encoder.opusComplexity = static_cast<int>(*value);
                // The flag records that the option appeared, which the stored value cannot show;
                // it is checked against --to opus further down.
                complexityGiven = true;
                break;
            }
            case kClip:
            case kRedact:
                // Each helper returns a message for a bad value and nothing otherwise; accepted
                // values gather in options.evidence, so --clip and --redact may repeat.
                if (const auto bad = c == kClip ? TakeClipArgument(optarg, options.evidence)
                                                : TakeRedactArgument(optarg, options.evidence))
                    return Refuse(*bad);
                break;
            case kRedactMarks: options.evidence.redactMarks = true; break;
            case kRedactWith:
                if (std::string_view(optarg) != "beep" && std::string_view(optarg) != "silence")
                    return Refuse("--redact-with takes beep or silence, not '" + std::string(optarg) + "'");
                // The check above leaves only "beep" or "silence", so the first letter is enough
                // to tell them apart.
                options.evidence.fill = *optarg == 'b' ? RedactFill::Beep : RedactFill::Silence;
                redactWithGiven = true;
                break;
            case kManifest: options.evidence.manifest = true; break;
            case kDenoise:
#ifdef RECPLAY_HAS_DENOISER
                options.denoise = true;
                break;
#else
                // Without RECPLAY_HAS_DENOISER the option is refused rather than silently ignored.
                return Refuse("--denoise is not available in this build");
#endif
            case kReportFollowLink: options.reportFollowsLink = true; break;
            case kSkipDone:
                if (*optarg == '\0')
                    return Refuse("--skip-done needs the file name of a report");
                options.skipDone.emplace_back(optarg);
                break;
            case kName:
                options.name = optarg;
                if (options.name.empty())
                    return Refuse("--name needs a name");
                break;
            case kTar:
                options.tar = optarg;
                if (options.tar->empty())
                    return Refuse("--tar needs a file name");
                break;
            case kTarList:
            case kTarExtract: {
                // Only one of the two may be given, and only once.
                if (options.tarList || options.tarExtract)
                    return Refuse("--tar-list and --tar-extract take one tar file, once");
                if (*optarg == '\0')
                    return Refuse(std::string(c == kTarList ? "--tar-list" : "--tar-extract") +
                                  " needs a tar file ('-': standard input)");
                (c == kTarList ? options.tarList : options.tarExtract) = optarg;
                break;
            }
            case 'q': options.quiet = true; break;
            case 'v': options.verbose = true; break;
            // -h and -V return before any combination check, and any options after them are never
            // read.
            case 'h': command.action = CommandAction::ShowHelp; return command;
            case 'V': command.action = CommandAction::ShowVersion; return command;
            case kFrom:
                // FormatNamed gives nothing for an unknown name. The message then points to --to
                // when the name is an output kind, as with --from flac.
                options.format = FormatNamed(optarg);
                if (!options.format) {
                    const std::string given = optarg;
                    return Refuse("unknown input encoding '" + given + "' (oki, ima or gsm)" +
                                  (ParseOutputFormat(given) ? "; the output's kind is --to " + given : ""));
                }
                break;
            case kWhere: {
                std::string why;
                // The filter is parsed here only to check it; options.where keeps the text as
                // given.
                if (!CallFilter::Parse(optarg, &why))
                    return Refuse("--where '" + std::string(optarg) + "': " + why);
                options.where = optarg;
                break;
            }
            case kStrict: options.strict = true; break;
            case kAnalyse: options.analyse = true; break;
            case kMarks: options.marks = true; break;
            case kSkipExisting: options.skipExisting = true; break;
            case kInfo: options.info = true; break;
            case kJson: options.json = true; break;
            case kTo: {
                const auto to = ParseOutputFormat(optarg);
                if (!to)
                    return Refuse("unknown output kind '" + std::string(optarg) + "' (wav, flac, opus or mp3)");
                options.to = *to;
                toGiven = true;
                break;
            }
            case kFilesFrom:
                options.filesFrom = optarg;
                if (options.filesFrom->empty())
                    return Refuse("--files-from needs a file name ('-' for standard input)");
                break;
            case '0': options.nulSeparated = true; break;
            case kShard: {
                // ParseShard may consult context.environment; its own UsageError is passed on
                // unchanged.
                const auto shard = ParseShard(optarg, context.environment);
                if (!shard)
                    return Unexpected{shard.error()};
                options.shard = *shard;
                break;
            }
            case kReport:
                options.reportPath = optarg;
                if (options.reportPath.empty())
                    return Refuse("--report needs a file name");
                break;
            // A missing argument lands here because of the leading ':'. optind already points past
            // the option, so argv[optind - 1] is the word that named it.
            case ':': return Refuse(std::string("option '") + argv[optind - 1] + "' needs an argument");
            default: {
                // glibc has moved optind past the offending element.
                const std::string given = argv[std::clamp(optind - 1, 1, argc - 1)];
                // optopt from 1 to 255 is an unknown short letter. From 256 up it is a long-only
                // option given a value it does not take, such as --strict=1. At 0 it is an
                // unrecognised long option, shown as typed.
                if (optopt > 0 && optopt < 256)
                    return Refuse(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                if (optopt >= 256)
                    return Refuse("option '" + given + "' takes no argument");
                return Refuse("unknown option '" + given + "'");
            }
        }
    }
    // getopt_long has moved the non-option words to the end, so argv[optind] onward are the inputs
    // in their given order.
    for (int i = optind; i < argc; ++i)
        options.inputs.emplace_back(argv[i]);

    const bool tarMode = options.tarList || options.tarExtract;
    // Returns a message when the --clip/--redact/--manifest options do not fit the rest of the
    // line, including tar mode.
    if (const auto bad = CheckEvidenceUsage(options, tarMode, redactWithGiven))
        return Refuse(*bad);
    // The hiss reduction changes the samples written: a listing writes none, and an exported
    // passage must hold them as recorded.
    if (options.denoise && (tarMode || options.info || options.marks || options.json))
        return Refuse(
            "--denoise goes with a conversion; --info, --marks, --tar-list and --tar-extract write no "
            "audio of their own");
    if (options.denoise && options.evidence.Active())
        return Refuse(
            "--denoise changes the samples; --clip, --redact, --redact-marks and --manifest export them as "
            "recorded");
    // Tar mode returns from inside this block, so no later rule applies to it, the -o extension
    // rule among them.
    if (tarMode) {
        const char* mode = options.tarList ? "--tar-list" : "--tar-extract";
        if (options.info || options.marks || options.filesFrom || options.tar || options.shard ||
            !options.reportPath.empty() || !options.skipDone.empty() || options.skipExisting || options.analyse ||
            options.strict || options.format || toGiven || complexityGiven || !options.name.empty())
            return Refuse(std::string(mode) +
                          " reads a tar file recconv wrote; it takes -d, -o, --json, -q and member names only");
        if (options.tarList && (options.outputFile || !options.outputFolder.empty()))
            return Refuse("--tar-list writes nothing; -o and -d do not go with it");
        if (options.tarList && !options.inputs.empty())
            return Refuse("--tar-list lists every member; give no names");
        if (options.json && options.tarExtract)
            return Refuse("--json goes with --tar-list, not with --tar-extract");
        if (options.outputFile && !options.outputFolder.empty())
            return Refuse("-o and -d cannot be used together");
        if (options.outputFile && options.inputs.size() != 1)
            return Refuse("-o writes one member; name exactly one");
        // "-o -" means standard output here, as in a conversion.
        if (options.outputFile && *options.outputFile == "-" && context.standardOutputIsTerminal)
            return Refuse("refusing to write a member to a terminal; redirect standard output");
        return command;
    }
    // A "-" anywhere among the inputs means the recording comes from standard input.
    const bool fromStandardInput = std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    if (fromStandardInput && options.inputs.size() > 1)
        return Refuse("'-' (standard input) is one recording; give no other");
    if (fromStandardInput && options.filesFrom)
        return Refuse("'-' (standard input) and --files-from cannot be used together");
    // A stream has no file name, so --from or --name must say which decoder to use.
    if (fromStandardInput && !options.format && options.name.empty())
        return Refuse("a recording on standard input has no name to choose its decoder: give --from or --name");
    if (!options.name.empty() && !fromStandardInput)
        return Refuse("--name names the recording read from standard input ('-')");
    if (fromStandardInput && !options.outputFolder.empty() && options.name.empty())
        return Refuse("-d needs --name for the recording on standard input, to name its output");
    if (fromStandardInput && options.marks)
        return Refuse("--marks finds a recording's marks by its file; '-' (standard input) has none");
    if (fromStandardInput && options.tar)
        return Refuse("--tar collects many recordings; convert one from standard input with -o");
    // One recording from standard input goes to standard output unless -o or -d says otherwise.
    if (fromStandardInput && !options.outputFile && options.outputFolder.empty() && !options.info && !options.marks)
        options.outputFile = "-";
    if (options.filesFrom && !options.inputs.empty())
        return Refuse("--files-from takes the recordings from its list; give none on the command line");
    if (options.nulSeparated && !options.filesFrom)
        return Refuse("-0 goes with --files-from");
    if (options.inputs.empty() && !options.filesFrom)
        return Refuse("no recording given");
    if (options.outputFile && !options.outputFolder.empty())
        return Refuse("-o and -d cannot be used together");
    if (options.outputFile && (options.inputs.size() > 1 || options.filesFrom))
        return Refuse("-o takes exactly one recording (use -d for several)");
    if (options.marks && options.info)
        return Refuse("--marks and --info are two different listings; give one");
    if (options.where && options.marks)
        return Refuse("--where picks calls for --info, not for --marks");
    // --json goes with --marks, or implies --info; so does --where.
    if ((options.json || options.where) && !options.marks)
        options.info = true;
    // Only a --to other than wav is caught here, because the check compares with
    // OutputFormat::Wav; an explicit --to wav passes.
    if (options.marks &&
        (options.outputFile || !options.outputFolder.empty() || options.skipExisting ||
         options.to != OutputFormat::Wav || !options.reportPath.empty() || options.analyse || options.strict))
        return Refuse(
            "--marks writes nothing; -o, -d, --to, --report, --analyse, --strict and --skip-existing "
            "do not go with it");
    if (options.info && (options.outputFile || !options.outputFolder.empty() || options.skipExisting ||
                         options.to != OutputFormat::Wav || !options.reportPath.empty()))
        return Refuse("--info writes nothing; -o, -d, --to, --report and --skip-existing do not go with it");
    // -o call.flac writes FLAC: the name's extension chooses the kind unless --to does, and the two
    // must not contradict each other.
    if (options.outputFile && *options.outputFile != "-") {
        // With -o call.flac and --to mp3 the line is refused, while -o call.flac alone sets FLAC.
        // An extension with no kind leaves options.to as it was.
        if (const auto named = OutputFormatForFileName(*options.outputFile)) {
            if (toGiven && *named != options.to)
                return Refuse("-o " + *options.outputFile + " names " + InfoOf(*named).title + " but --to asks for " +
                              InfoOf(options.to).name);
            options.to = *named;
        }
    }
    if (options.tar && *options.tar == "-")
        return Refuse("--tar writes its index beside the tar file; name a file, not '-'");
    if (options.tar && (options.outputFile || !options.outputFolder.empty()))
        return Refuse("--tar writes every output into the tar file; -o and -d do not go with it");
    if (options.tar && options.skipExisting)
        return Refuse("--tar writes no loose outputs for --skip-existing to look at; use --skip-done with a report");
    if (options.tar && (options.info || options.marks))
        return Refuse("--tar goes with a conversion");
    if (!options.skipDone.empty() && (options.info || options.marks))
        return Refuse("--skip-done goes with a conversion");
    if (!options.skipDone.empty() && options.outputFile && *options.outputFile == "-")
        return Refuse("--skip-done would leave standard output empty for a recording it skips; write to a file");
    if (options.reportFollowsLink && options.reportPath.empty())
        return Refuse("--report-follow-link goes with --report");
    // This runs after the file name may have set options.to, so -o call.opus --opus-complexity 5
    // is accepted without --to.
    if (complexityGiven && options.to != OutputFormat::Opus)
        return Refuse("--opus-complexity goes with --to opus");
    if (options.analyse && options.info)
        return Refuse("--info measures speech and loudness anyway; --analyse goes with a conversion");
    if (options.analyse && options.reportPath.empty())
        return Refuse("--analyse adds speech and loudness to the --report lines; name a report");
    if (options.strict && options.info)
        return Refuse("--strict goes with a conversion, not with --info");
    // Checked last, once options.to is final, so the message names the kind that would have been
    // written.
    if (options.outputFile && *options.outputFile == "-" && context.standardOutputIsTerminal)
        return Refuse(std::string("refusing to write a ") + InfoOf(options.to).title +
                      " file to a terminal; redirect standard output");
    return command;
}

}  // namespace recplay
