// recconv: converts call recordings to WAV files from the command line.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "decode/wav.h"

namespace recplay {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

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

struct Options {
    std::optional<std::string> outputFile;
    std::string outputFolder;
    unsigned jobs = 0;  // 0: one per processor
    bool quiet = false;
    bool skipExisting = false;
    bool info = false;
    bool json = false;
    std::optional<RecordingFormat> format;
    std::vector<std::string> inputs;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "recconv: %s\nTry 'recconv --help' for more information.\n", message.c_str());
    return kExitUsage;
}

std::optional<RecordingFormat> ParseFormat(std::string_view name) {
    if (name == "oki")
        return RecordingFormat::Oki;
    if (name == "ima")
        return RecordingFormat::Ima;
    if (name == "gsm")
        return RecordingFormat::Gsm;
    return std::nullopt;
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
                options.format = ParseFormat(optarg);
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

// Runs `work(jobIndex, slot)` for every job on `threads` workers; the calling thread keeps the
// progress bar going (when `tick` is given) and takes the termination signals.
template <typename Work, typename Tick>
void RunParallel(std::size_t jobCount, unsigned threads, Work work, Tick tick, bool ticking) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = threads;

    BlockTerminationSignals();  // workers inherit the mask: only this thread runs the handler
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned slot = 0; slot < threads; ++slot) {
        workers.emplace_back([&, slot] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobCount;)
                work(i, static_cast<int>(slot));
            const std::lock_guard lock(mutex);
            if (--running == 0)
                finished.notify_all();
        });
    }
    UnblockTerminationSignals();
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            if (ticking) {
                finished.wait_for(lock, std::chrono::milliseconds(200));
                lock.unlock();
                tick();
                lock.lock();
            } else {
                finished.wait(lock);
            }
        }
    }
    for (std::thread& worker : workers)
        worker.join();
}

int Run(const Options& options) {
    Console console;
    const ProblemReporter report = [&](const std::string& path, const std::string& reason) {
        console.Message("recconv: " + path + ": " + reason);
    };
    const ProblemReporter notice = [&](const std::string& path, const std::string& reason) {
        if (!options.quiet)
            console.Message("recconv: " + path + ": " + reason);
    };

    OutputRule rule;
    rule.outputFile = options.outputFile.value_or("");
    rule.outputFolder = options.outputFolder;
    rule.inspectOnly = options.info;
    const BatchPlan plan = PlanBatch(options.inputs, rule, report, notice);
    std::atomic<int> failures{plan.failures};
    const std::size_t count = plan.jobs.size();

    unsigned threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, kMaxParallelConversions);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));

    if (options.info) {
        std::vector<InspectionReport> results(count);
        RunParallel(
            count, threads,
            [&](std::size_t i, int) {
                results[i] = InspectOne(plan.jobs[i], options.format);
                if (!results[i].ok) {
                    report(plan.jobs[i].input, results[i].error.reason);
                    failures.fetch_add(1);
                }
            },
            [] {}, false);

        std::string text = options.json ? "[" : "";
        for (std::size_t i = 0; i < count; ++i) {
            const InspectionReport& r = results[i];
            const std::string& path = plan.jobs[i].input;
            const char* decoder = LayoutOf(r.format).name;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(r.stats.samples) / kSampleRate);
            if (options.json) {
                bool replaced = false;
                text += i == 0 ? "\n  {" : ",\n  {";
                text += "\"path\": " + JsonString(path, &replaced);
                if (replaced)
                    text += ", \"pathHex\": \"" + HexBytes(path) + "\"";
                text += ", \"decoder\": \"" + std::string(decoder) + "\"";
                if (!r.ok) {
                    text += ", \"error\": " + JsonString(r.error.reason);
                } else {
                    text += ", \"samples\": " + std::to_string(r.stats.samples);
                    text += ", \"seconds\": " + std::string(seconds);
                    text += ", \"ignoredTrailingBytes\": " + std::to_string(r.stats.ignoredTrailingBytes);
                    if (r.format == RecordingFormat::Gsm) {
                        text += ", \"records\": " + std::to_string(r.stats.pieces);
                        text +=
                            ", \"recordsWithWrongSignature\": " + std::to_string(r.stats.gsmRecordsWithoutSignature);
                    }
                }
                text += "}";
            } else if (r.ok) {
                text += OneLine(path) + ": " + decoder + ", " + std::to_string(r.stats.samples) + " samples, " +
                        seconds + " s";
                if (r.format == RecordingFormat::Gsm)
                    text += ", wrong signature in " + std::to_string(r.stats.gsmRecordsWithoutSignature) + " of " +
                            std::to_string(r.stats.pieces) + " records";
                if (r.stats.ignoredTrailingBytes > 0)
                    text += ", " + std::to_string(r.stats.ignoredTrailingBytes) + " trailing bytes ignored";
                text += "\n";
            }
        }
        if (options.json)
            text += count == 0 ? "]\n" : "\n]\n";
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            report("standard output", ErrnoText(errno));
            return kExitFailed;
        }
        return failures.load() > 0 ? kExitFailed : kExitOk;
    }

    ConversionOptions conversion;
    conversion.format = options.format;
    conversion.skipExisting = options.skipExisting;
    conversion.outputIsSingleFile = options.outputFile.has_value();
    conversion.createFolders = !options.outputFolder.empty();

    std::uint64_t totalBytes = 0;
    for (const BatchJob& job : plan.jobs)
        totalBytes += job.sizeBytes;
    std::atomic<std::uint64_t> bytesDone{0};
    std::atomic<std::size_t> filesDone{0};
    const bool showBar = !options.quiet && ::isatty(STDERR_FILENO) && count > 0;
    const ProgressBar bar(count, totalBytes);
    console.SetBarShown(showBar);

    RunParallel(
        count, threads,
        [&](std::size_t i, int slot) {
            const ConversionReport r = ConvertOne(plan.jobs[i], conversion, slot, &bytesDone);
            if (r.outcome == Outcome::Failed) {
                report(r.error.path, r.error.reason);
                failures.fetch_add(1);
            }
            filesDone.fetch_add(1);
        },
        [&] { console.DrawBar(bar.Render(filesDone.load(), bytesDone.load(), TerminalColumns(STDERR_FILENO))); },
        showBar);
    console.ClearBar();
    return failures.load() > 0 ? kExitFailed : kExitOk;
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
