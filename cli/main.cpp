// recconv: converts call recordings to WAV files from the command line.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <getopt.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/conversion.h"
#include "cli/run.h"
#include "decode/recording.h"

namespace recplay {
namespace {

constexpr const char* kUsage =
    "Usage: recconv [OPTION]... -o OUT.wav RECORDING\n"
    "       recconv [OPTION]... [-d OUTDIR] RECORDING|FOLDER...\n"
    "Converts call recordings (P- nibble ADPCM, V- IMA ADPCM, other names GSM 06.10) to WAV files,\n"
    "16-bit mono PCM at 8000 samples per second.\n"
    "\n"
    "Each RECORDING becomes NAME.wav (its extension replaced) beside it, or in OUTDIR. A FOLDER is\n"
    "searched recursively for files ending in .DAT (any case), skipping hidden entries; with -d its\n"
    "tree of folders is mirrored below OUTDIR. Outputs are written under a temporary name and renamed\n"
    "into place, so a final name never holds a partial file. Inputs are never changed.\n"
    "\n"
    "  -o, --output=FILE      write the single RECORDING's WAV to FILE ('-' for standard output)\n"
    "  -d, --output-dir=DIR   write the WAV files into DIR (created when missing)\n"
    "      --format=NAME      decode every input as NAME: oki (P-), ima (V-) or gsm, whatever its name\n"
    "  -j, --jobs=N           convert N recordings at a time (default: the number of processors, at most 16)\n"
    "      --skip-existing    leave recordings whose WAV file exists alone (to resume a batch)\n"
    "      --info             print each recording's decoder, samples, duration and, for GSM, the\n"
    "                         records with a wrong signature; writes no file\n"
    "      --json             with --info (implied): one JSON array on standard output. A name that is\n"
    "                         not valid UTF-8 has each stray byte replaced by U+FFFD in \"path\" and its\n"
    "                         exact bytes in \"pathHex\"\n"
    "  -q, --quiet            no progress bar and no notes (errors are still reported)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "  --                     end of options: later arguments are names, even when they begin with '-'\n"
    "\n"
    "Exit status: 0 when every recording was converted (or skipped), 1 when any failed (each failure\n"
    "is told on standard error as 'recconv: PATH: REASON'; the others are still converted), 2 on bad\n"
    "usage, 130/143 when interrupted (temporary files are removed).\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "recconv: %s\nTry 'recconv --help' for more information.\n", message.c_str());
    return kExitUsage;
}

// Fills `options`; returns an exit code when the run ends here (help, version, bad usage).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    enum LongOnly { kFormat = 256, kSkipExisting, kInfo, kJson };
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
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":o:d:j:qhV", kOptions, nullptr);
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

    if (options.inputs.empty())
        return UsageError("no recording given");
    if (options.outputFile && !options.outputFolder.empty())
        return UsageError("-o and -d cannot be used together");
    if (options.outputFile && options.inputs.size() > 1)
        return UsageError("-o takes exactly one recording (use -d for several)");
    if (options.info && (options.outputFile || !options.outputFolder.empty() || options.skipExisting))
        return UsageError("--info writes nothing; -o, -d and --skip-existing do not go with it");
    if (options.outputFile && *options.outputFile == "-" && ::isatty(STDOUT_FILENO))
        return UsageError("refusing to write a WAV file to a terminal; redirect standard output");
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
