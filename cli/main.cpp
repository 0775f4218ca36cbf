// recconv: converts call recordings to WAV, FLAC, Opus or MP3 files from the command line.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <getopt.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/conversion.h"
#include "cli/run.h"
#include "cli/shard.h"
#include "encode/output_format.h"
#include "decode/recording.h"

namespace recplay {
namespace {

constexpr const char* kUsage =
    "Usage: recconv [OPTION]... -o OUTPUT RECORDING\n"
    "       recconv [OPTION]... [-d OUTDIR] RECORDING|FOLDER...\n"
    "       recconv [OPTION]... [-d OUTDIR] --files-from LIST\n"
    "Converts call recordings (P- nibble ADPCM, V- IMA ADPCM, other names GSM 06.10) to WAV files,\n"
    "16-bit mono PCM at 8000 samples per second, or to FLAC, Opus or MP3.\n"
    "\n"
    "Each RECORDING becomes NAME.wav (its extension replaced; .flac, .opus, .mp3 with --to) beside\n"
    "it, or in OUTDIR. A FOLDER is searched recursively for files ending in .DAT (any case), skipping\n"
    "hidden entries and following links to folders (a loop of links is told and not followed); with\n"
    "-d its tree of folders is mirrored below OUTDIR, and when several folders are given each keeps\n"
    "its own name below OUTDIR (as cp -r does). Outputs are written without a name (or under a\n"
    "temporary one), flushed to disk and only then given their final name, so a final name never\n"
    "holds a partial file, even after a crash; each output gets its recording's permission bits and\n"
    "each folder made the bits of the folder it mirrors. An output this run made is never replaced\n"
    "by another recording's (names that differ only in case, on a file system that folds case).\n"
    "Inputs are never changed.\n"
    "\n"
    "  -o, --output=FILE      write the single RECORDING to FILE ('-' for standard output); its\n"
    "                         extension (.wav .flac .opus .ogg .mp3) chooses the kind unless --to does\n"
    "  -d, --output-dir=DIR   write the outputs into DIR (created when missing)\n"
    "      --to=KIND          wav (default): the samples as they are;\n"
    "                         flac: the same samples, lossless (to a file, not a pipe); measured on\n"
    "                         calls at 40 % of the WAV size for P-, 49 % for GSM, 69 % for V-;\n"
    "                         opus: Ogg Opus at 12 kbit/s, sized for narrowband speech;\n"
    "                         mp3: MPEG-2.5 Layer III at a constant 24 kbit/s, for players without\n"
    "                         Opus; files carry a LAME header with the exact length (decoders\n"
    "                         that ignore it, such as SoX, add 0.18 s); a pipe gets no header\n"
    "      --from=ENCODING    decode every input as ENCODING: oki (P-), ima (V-) or gsm, whatever\n"
    "                         its name (--format is the former name of this option)\n"
    "      --strict           a recording whose bytes do not look like its encoding fails instead\n"
    "                         of being converted with a warning\n"
    "      --files-from=LIST  convert the recordings listed in LIST ('-': standard input), one path a\n"
    "                         line (a trailing CR is dropped), relative to the current folder; a\n"
    "                         listed folder is searched as on the command line; with -d each path\n"
    "                         is mirrored below DIR\n"
    "  -0, --null             LIST separates paths with NUL bytes (find -print0), not line breaks\n"
    "      --shard=K/N        convert only shard K of N (1 <= K <= N): a recording belongs to shard\n"
    "                         1 + FNV-1a-64(path) mod N, its path taken relative to the folder it was\n"
    "                         found under (or as given), so N workers given the same inputs cover\n"
    "                         every recording exactly once; a problem found while listing belongs\n"
    "                         to the shard of its path alike\n"
    "      --shard=auto/N     K from the job runner: JOB_COMPLETION_INDEX + 1 (Kubernetes Indexed\n"
    "                         Job), or SLURM_ARRAY_TASK_ID counted from SLURM_ARRAY_TASK_MIN in steps\n"
    "                         of SLURM_ARRAY_TASK_STEP, + 1 (Slurm job array)\n"
    "      --report=FILE      append one JSON object a line per recording and attempt to FILE as\n"
    "                         each finishes: input, output, format, samples, seconds, status\n"
    "                         (converted, skipped, failed), error, warning, time; the last line for\n"
    "                         an input tells its outcome. Flushed to disk every 2 s and at the end\n"
    "  -j, --jobs=N           convert N recordings at a time (default: the number of processors, at most 16)\n"
    "      --analyse          with --report: measure speech and loudness while converting and add\n"
    "                         them to each converted recording's line (speechSeconds, silenceShare,\n"
    "                         longestSilenceSeconds, noSpeech, integratedLufs, truePeakDbtp); costs\n"
    "                         time: about 2,000 times real time a processor\n"
    "      --skip-existing    leave a recording alone when its output is whole (a regular file with\n"
    "                         all its samples: an empty or cut-off output is converted again)\n"
    "      --info             print each recording's decoder, samples, duration, for GSM the records\n"
    "                         with a wrong signature, what its bytes look like when they do not\n"
    "                         look like its encoding, and its speech and loudness: seconds of\n"
    "                         speech (or 'no speech'), the silence's share, the longest silence,\n"
    "                         integrated loudness (EBU R128, LUFS) and true peak (dBTP); writes no\n"
    "                         file\n"
    "      --marks            print the marks a reviewer left in the player on each recording, as\n"
    "                         CSV (path,time,seconds,note), one line a mark; a recording is known\n"
    "                         by its content, wherever it lies; writes no file and changes nothing\n"
    "      --json             with --info (implied) or --marks: one JSON array on standard output. A\n"
    "                         name that is not valid UTF-8 has each stray byte replaced by U+FFFD in\n"
    "                         \"path\" and its exact bytes in \"pathHex\"\n"
    "  -q, --quiet            no progress bar, no notes and no summary (errors and warnings are still\n"
    "                         told)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "  --                     end of options: later arguments are names, even when they begin with '-'\n"
    "\n"
    "A recording shorter than one record or block has no audio and fails, whatever the kind. One whose\n"
    "bytes do not look like its encoding (a renamed or foreign file) is converted with a warning on\n"
    "standard error and in the report. Bytes after the last whole record or block are told as a note.\n"
    "A run of several recordings ends with a summary line on standard error (converted, skipped,\n"
    "failed, hours of audio, time taken).\n"
    "\n"
    "Exit status: 0 when every recording was converted (or skipped); 1 when any failed for a reason\n"
    "of its own, such as a missing recording, one without audio, an output folder that is a file or a\n"
    "name too long (each failure is told on standard error as 'recconv: PATH: REASON'; the others are\n"
    "still converted); 2 on bad usage; 3 when another try may succeed: an output or the report could\n"
    "not be written for a passing reason (disk or quota full, I/O error, a busy resource) or a\n"
    "recording changed while it was read, and 3 wins over 1; 129/130/131/143 when ended by SIGHUP,\n"
    "SIGINT, SIGQUIT or SIGTERM (one line is told and the outputs in flight are removed).\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "recconv: %s\nTry 'recconv --help' for more information.\n", message.c_str());
    return kExitUsage;
}

// Fills `options`; returns an exit code when the run ends here (help, version, bad usage).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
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
        kMarks
    };
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"output-dir", required_argument, nullptr, 'd'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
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
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    bool toGiven = false;
    for (;;) {
        const int c = getopt_long(argc, argv, ":o:d:j:qhV0", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'o':
                if (options.outputFile)
                    return UsageError("-o given twice");
                options.outputFile = optarg;
                if (options.outputFile->empty())
                    return UsageError("-o needs a file name");
                break;
            case 'd':
                options.outputFolder = optarg;
                if (options.outputFolder.empty())
                    return UsageError("-d needs a folder name");
                break;
            case 'j': {
                const std::string_view text = optarg;
                unsigned value = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec != std::errc() || end != text.data() + text.size() || value == 0)
                    return UsageError("-j needs a whole number of at least 1, not '" + std::string(text) + "'");
                options.jobs = value;
                break;
            }
            case 'q': options.quiet = true; break;
            case 'h': std::fputs(kUsage, stdout); return kExitOk;
            case 'V': std::printf("recconv %s\n", RECPLAY_VERSION); return kExitOk;
            case kFrom:
                options.format = FormatNamed(optarg);
                if (!options.format) {
                    const std::string given = optarg;
                    return UsageError("unknown input encoding '" + given + "' (oki, ima or gsm)" +
                                      (ParseOutputFormat(given) ? "; the output's kind is --to " + given : ""));
                }
                break;
            case kStrict: options.strict = true; break;
            case kAnalyse: options.analyse = true; break;
            case kMarks: options.marks = true; break;
            case kSkipExisting: options.skipExisting = true; break;
            case kInfo: options.info = true; break;
            case kJson: options.json = true; break;
            case kTo: {
                const auto to = ParseOutputFormat(optarg);
                if (!to)
                    return UsageError("unknown output kind '" + std::string(optarg) + "' (wav, flac, opus or mp3)");
                options.to = *to;
                toGiven = true;
                break;
            }
            case kFilesFrom:
                options.filesFrom = optarg;
                if (options.filesFrom->empty())
                    return UsageError("--files-from needs a file name ('-' for standard input)");
                break;
            case '0': options.nulSeparated = true; break;
            case kShard: {
                std::string error;
                const Environment environment = [](const char* name) -> std::optional<std::string> {
                    const char* value = std::getenv(name);
                    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
                };
                options.shard = ParseShard(optarg, environment, &error);
                if (!options.shard)
                    return UsageError(error);
                break;
            }
            case kReport:
                options.reportPath = optarg;
                if (options.reportPath.empty())
                    return UsageError("--report needs a file name");
                break;
            case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
            default: {
                // glibc has moved optind past the offending element.
                const std::string given = argv[std::clamp(optind - 1, 1, argc - 1)];
                if (optopt > 0 && optopt < 256)
                    return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                if (optopt >= 256)
                    return UsageError("option '" + given + "' takes no argument");
                return UsageError("unknown option '" + given + "'");
            }
        }
    }
    for (int i = optind; i < argc; ++i)
        options.inputs.emplace_back(argv[i]);

    if (options.filesFrom && !options.inputs.empty())
        return UsageError("--files-from takes the recordings from its list; give none on the command line");
    if (options.nulSeparated && !options.filesFrom)
        return UsageError("-0 goes with --files-from");
    if (options.inputs.empty() && !options.filesFrom)
        return UsageError("no recording given");
    if (options.outputFile && !options.outputFolder.empty())
        return UsageError("-o and -d cannot be used together");
    if (options.outputFile && (options.inputs.size() > 1 || options.filesFrom))
        return UsageError("-o takes exactly one recording (use -d for several)");
    if (options.marks && options.info)
        return UsageError("--marks and --info are two different listings; give one");
    // --json goes with --marks, or implies --info.
    if (options.json && !options.marks)
        options.info = true;
    if (options.marks &&
        (options.outputFile || !options.outputFolder.empty() || options.skipExisting ||
         options.to != OutputFormat::Wav || !options.reportPath.empty() || options.analyse || options.strict))
        return UsageError(
            "--marks writes nothing; -o, -d, --to, --report, --analyse, --strict and --skip-existing "
            "do not go with it");
    if (options.info && (options.outputFile || !options.outputFolder.empty() || options.skipExisting ||
                         options.to != OutputFormat::Wav || !options.reportPath.empty()))
        return UsageError("--info writes nothing; -o, -d, --to, --report and --skip-existing do not go with it");
    // -o call.flac writes FLAC: the name's extension chooses the kind unless --to does, and the two
    // must not contradict each other.
    if (options.outputFile && *options.outputFile != "-") {
        if (const auto named = OutputFormatForFileName(*options.outputFile)) {
            if (toGiven && *named != options.to)
                return UsageError("-o " + *options.outputFile + " names " + InfoOf(*named).title +
                                  " but --to asks for " + InfoOf(options.to).name);
            options.to = *named;
        }
    }
    if (options.analyse && options.info)
        return UsageError("--info measures speech and loudness anyway; --analyse goes with a conversion");
    if (options.analyse && options.reportPath.empty())
        return UsageError("--analyse adds speech and loudness to the --report lines; name a report");
    if (options.strict && options.info)
        return UsageError("--strict goes with a conversion, not with --info");
    if (options.outputFile && *options.outputFile == "-" && ::isatty(STDOUT_FILENO))
        return UsageError(std::string("refusing to write a ") + InfoOf(options.to).title +
                          " file to a terminal; redirect standard output");
    return std::nullopt;
}

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    recplay::InstallSignalHandlers();
    recplay::Options options;
    if (const auto exitCode = recplay::ParseOptions(argc, argv, options))
        return *exitCode;
    return recplay::Run(options);
}
