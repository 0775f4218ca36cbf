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
    "hidden entries; with -d its tree of folders is mirrored below OUTDIR. Outputs are written without\n"
    "a name (or under a temporary one), flushed to disk and only then given their final name, so a\n"
    "final name never holds a partial file, even after a crash; each output gets its recording's\n"
    "permission bits. Inputs are never changed.\n"
    "\n"
    "  -o, --output=FILE      write the single RECORDING to FILE ('-' for standard output)\n"
    "  -d, --output-dir=DIR   write the outputs into DIR (created when missing)\n"
    "      --to=KIND          wav (default): the samples as they are;\n"
    "                         flac: the same samples, lossless, about half the size of WAV (to a\n"
    "                         file, not a pipe);\n"
    "                         opus: Ogg Opus at 12 kbit/s, sized for narrowband speech;\n"
    "                         mp3: MPEG-2.5 Layer III at 24 kbit/s (average), for players without\n"
    "                         Opus; on a pipe it keeps the encoder's padding (about 0.2 s)\n"
    "      --format=NAME      decode every input as NAME: oki (P-), ima (V-) or gsm, whatever its name\n"
    "      --files-from=LIST  convert the recordings listed in LIST ('-': standard input), one path a\n"
    "                         line, relative to the current folder; with -d each path is mirrored\n"
    "                         below DIR\n"
    "  -0, --null             LIST separates paths with NUL bytes (find -print0), not line breaks\n"
    "      --shard=K/N        convert only shard K of N (1 <= K <= N): a recording belongs to shard\n"
    "                         1 + FNV-1a-64(path) mod N, its path taken relative to the folder it was\n"
    "                         found under (or as given), so N workers given the same inputs cover\n"
    "                         every recording exactly once\n"
    "      --shard=auto/N     K from the job runner: JOB_COMPLETION_INDEX + 1 (Kubernetes Indexed\n"
    "                         Job), or SLURM_ARRAY_TASK_ID counted from SLURM_ARRAY_TASK_MIN in steps\n"
    "                         of SLURM_ARRAY_TASK_STEP, + 1 (Slurm job array)\n"
    "      --report=FILE      append one JSON object a line per recording to FILE as each finishes:\n"
    "                         input, output, format, samples, seconds, status (converted, skipped,\n"
    "                         failed), error\n"
    "  -j, --jobs=N           convert N recordings at a time (default: the number of processors, at most 16)\n"
    "      --skip-existing    leave a recording alone when its output is whole (a regular file with\n"
    "                         all its samples: an empty or cut-off output is converted again)\n"
    "      --info             print each recording's decoder, samples, duration and, for GSM, the\n"
    "                         records with a wrong signature; writes no file\n"
    "      --json             with --info (implied): one JSON array on standard output. A name that is\n"
    "                         not valid UTF-8 has each stray byte replaced by U+FFFD in \"path\" and its\n"
    "                         exact bytes in \"pathHex\"\n"
    "  -q, --quiet            no progress bar, no notes and no summary (errors are still reported)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "  --                     end of options: later arguments are names, even when they begin with '-'\n"
    "\n"
    "A run of several recordings ends with a summary line on standard error (converted, skipped,\n"
    "failed, hours of audio, time taken).\n"
    "\n"
    "Exit status: 0 when every recording was converted (or skipped); 1 when any failed for a reason\n"
    "of its own, such as a missing or empty recording (each failure is told on standard error as\n"
    "'recconv: PATH: REASON'; the others are still converted); 2 on bad usage; 3 when an output could\n"
    "not be written (not writable, disk full, I/O error) or a recording changed while it was read:\n"
    "worth retrying, and 3 wins over 1; 130/131/143 when interrupted (temporary files are removed).\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "recconv: %s\nTry 'recconv --help' for more information.\n", message.c_str());
    return kExitUsage;
}

// Fills `options`; returns an exit code when the run ends here (help, version, bad usage).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    enum LongOnly { kFormat = 256, kSkipExisting, kInfo, kJson, kTo, kFilesFrom, kShard, kReport };
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"output-dir", required_argument, nullptr, 'd'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"format", required_argument, nullptr, kFormat},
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
            case kFormat:
                options.format = FormatNamed(optarg);
                if (!options.format)
                    return UsageError("unknown format '" + std::string(optarg) + "' (oki, ima or gsm)");
                break;
            case kSkipExisting: options.skipExisting = true; break;
            case kInfo: options.info = true; break;
            case kJson: options.json = options.info = true; break;
            case kTo: {
                const auto to = ParseOutputFormat(optarg);
                if (!to)
                    return UsageError("unknown output kind '" + std::string(optarg) + "' (wav, flac, opus or mp3)");
                options.to = *to;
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
    if (options.info && (options.outputFile || !options.outputFolder.empty() || options.skipExisting ||
                         options.to != OutputFormat::Wav || !options.reportPath.empty()))
        return UsageError("--info writes nothing; -o, -d, --to, --report and --skip-existing do not go with it");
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
