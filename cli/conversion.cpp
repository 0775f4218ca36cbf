#include "cli/conversion.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/durable_output.h"
#include "decode/wav.h"
#include "encode/output_check.h"
#include "encode/sndfile_sink.h"
#include "platform/paths.h"

namespace recplay {

namespace {

// ---------------------------------------------------------------------------------------------
// Temporaries in flight. A signal handler may only use what is async-signal-safe, so the paths
// live in a fixed table that it can walk without locking or allocating.

constexpr std::size_t kTempPathBytes = 4096;

enum SlotState : int {
    kFree = 0,      // the path means nothing
    kCreating = 1,  // the file may appear at any moment
    kCreated = 2,   // the file exists (or has just been renamed away)
};

struct TempSlot {
    std::atomic<int> state{kFree};
    char path[kTempPathBytes] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler relies on lock-free atomics");

std::array<TempSlot, kMaxParallelConversions> g_slots;
std::atomic<bool> g_stopping{false};

extern "C" void OnTerminationSignal(int signal) {
    g_stopping.store(true);
    for (TempSlot& slot : g_slots) {
        int state = slot.state.load();
        // A worker between its check of g_stopping and the end of open() is given a moment to
        // finish creating, so its file is not created after we looked.
        for (int waited = 0; state == kCreating && waited < 200; ++waited) {
            const timespec pause{0, 5'000'000};
            ::nanosleep(&pause, nullptr);
            state = slot.state.load();
        }
        if (state != kFree)
            ::unlink(slot.path);
    }
    ::_exit(128 + signal);
}

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Lets DurableOutput record its temporary names in a slot of the table.
class SlotRegistry final : public TemporaryRegistry {
public:
    explicit SlotRegistry(TempSlot& slot) : slot_(slot) {}
    bool Announce(const std::string& path) override {
        // A longer path cannot be created either (open() refuses it), so it needs no slot.
        if (path.size() >= kTempPathBytes)
            return true;
        std::memcpy(slot_.path, path.c_str(), path.size() + 1);
        slot_.state.store(kCreating);
        if (g_stopping.load()) {
            slot_.state.store(kFree);
            return false;
        }
        return true;
    }
    void Created() override { slot_.state.store(kCreated); }
    void Forget() override { slot_.state.store(kFree); }

private:
    TempSlot& slot_;
};

// Removes what earlier runs left in `folder`, once per folder and run, before this run writes
// there: a temporary of this run's own process id can then only be an earlier run's.
void SweepFolderOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    const std::lock_guard lock(mutex);
    if (swept.insert(folder).second)
        RemoveStaleTemporaries(folder);
}

// Where the bytes of one output go while they are written: standard output, the target itself (a
// device, a pipe), or a durable output that takes its final name only when it is whole.
class Destination {
public:
    explicit Destination(TempSlot& slot) : registry_(slot) {}
    ~Destination() {
        if (direct_ >= 0)
            ::close(direct_);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // `mode`: the permission bits of a new output.
    bool Open(const BatchJob& job, TargetAction action, unsigned mode, FileError* error) {
        path_ = job.output;
        if (job.output == "-") {
            fd_ = STDOUT_FILENO;
            return true;
        }
        if (action == TargetAction::WriteDirectly) {
            direct_ = ::open(job.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            fd_ = direct_;
            return direct_ >= 0 || Fail(error, job.output, ErrnoText(errno));
        }
        SweepFolderOnce(std::string(FolderOf(job.output)));
        if (!durable_.Begin(job.output, mode, &registry_, error))
            return false;
        fd_ = durable_.Descriptor();
        return true;
    }
    int Descriptor() const { return fd_; }
    // The data is all written: closes the target, or gives the durable output its final name.
    bool Commit(FileError* error) {
        if (direct_ >= 0) {
            const int fd = direct_;
            direct_ = -1;
            return ::close(fd) == 0 || Fail(error, path_, ErrnoText(errno));
        }
        return path_ == "-" || durable_.Commit(error);
    }
    void Abandon() { durable_.Abandon(); }

private:
    SlotRegistry registry_;
    DurableOutput durable_;
    std::string path_;
    int fd_ = -1;
    int direct_ = -1;  // the target itself, opened here
};

// Passes samples on to the output and counts the source bytes behind them for the progress bar.
class ProgressSink final : public PcmSink {
public:
    ProgressSink(PcmSink& output, FormatLayout layout, std::atomic<std::uint64_t>* progress)
        : output_(output), layout_(layout), progress_(progress) {}

    bool WriteSamples(std::span<const std::int16_t> samples) override {
        if (!output_.WriteSamples(samples))
            return false;
        if (progress_ != nullptr) {
            const std::uint64_t bytes = samples.size() / layout_.samplesPerPiece * layout_.pieceBytes;
            progress_->fetch_add(bytes, std::memory_order_relaxed);
            credited_ += bytes;
        }
        return true;
    }
    const FileError* LastError() const override { return output_.LastError(); }
    std::uint64_t Credited() const { return credited_; }

private:
    PcmSink& output_;
    FormatLayout layout_;
    std::atomic<std::uint64_t>* progress_;
    std::uint64_t credited_ = 0;
};

class NullSink final : public PcmSink {
public:
    bool WriteSamples(std::span<const std::int16_t>) override { return true; }
};

ConversionReport Failed(const std::string& path, const std::string& reason, bool retryable = false,
                        std::uint64_t samples = 0) {
    return ConversionReport{Outcome::Failed, FileError{path, reason}, retryable, samples};
}

// What lies at the output path now; `expectedSamples` (when given) asks whether it is whole.
TargetFacts FactsAbout(const BatchJob& job, OutputFormat to, std::optional<std::uint64_t> expectedSamples) {
    TargetFacts facts;
    struct stat link {
    }, target{};
    if (::lstat(job.output.c_str(), &link) != 0)
        return facts;
    facts.exists = true;
    const bool targetKnown = ::stat(job.output.c_str(), &target) == 0;
    const struct stat& st = targetKnown ? target : link;
    facts.kind = S_ISREG(st.st_mode)                           ? TargetKind::RegularFile
                 : S_ISDIR(st.st_mode)                         ? TargetKind::Folder
                 : S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ? TargetKind::DeviceOrPipe
                                                               : TargetKind::Other;
    // Never replace or write into the recording itself (X.wav given as input, -o X.DAT, a link or
    // a second name of it).
    facts.isTheRecording = SameFile(job.input, job.output);
    if (expectedSamples && facts.kind == TargetKind::RegularFile && !facts.isTheRecording)
        facts.whole = CheckWholeOutput(job.output, to, *expectedSamples).whole;
    return facts;
}

}  // namespace

std::string ShownOutput(const std::string& output) {
    return output == "-" ? std::string("standard output") : output;
}

TargetDecision DecideTarget(const BatchJob& job, const TargetFacts& facts, const ConversionOptions& options) {
    if (job.output == "-" || !facts.exists)
        return {job.output == "-" ? TargetAction::WriteDirectly : TargetAction::WriteViaTemporary, {}};
    if (facts.isTheRecording)
        return {TargetAction::Fail, std::string("its ") + InfoOf(options.to).title + " file " + job.output +
                                        " would replace the recording itself; not converted"};
    // Only a whole output is kept: a crash or a power cut can leave an empty or cut-off file under
    // the final name, and a folder there is a problem to tell, not a finished job.
    if (options.skipExisting && facts.kind == TargetKind::RegularFile && facts.whole)
        return {TargetAction::Skip, {}};
    switch (facts.kind) {
        case TargetKind::RegularFile: return {TargetAction::WriteViaTemporary, {}};
        case TargetKind::Folder: return {TargetAction::Fail, "cannot write " + job.output + ": is a directory"};
        case TargetKind::DeviceOrPipe:
            // -o /dev/null, a named pipe: written as they are; renaming over them would replace a
            // device node or a pipe with a plain file.
            if (options.outputIsSingleFile)
                return {TargetAction::WriteDirectly, {}};
            break;
        case TargetKind::Other: break;
    }
    return {TargetAction::Fail, "cannot write " + job.output + ": exists and is not a regular file"};
}

std::string WriteFailureReason(const std::string& input, const std::string& shownOutput, const std::string& outputError,
                               const FileError& cause) {
    // The output's own error is the most precise; an error on the recording names it.
    if (!outputError.empty())
        return "cannot write " + shownOutput + ": " + outputError;
    if (cause.path == input)
        return cause.reason;
    return "cannot write " + shownOutput + ": " + cause.reason;
}

std::string ChangedSizeReason(std::uint64_t expectedSamples, std::uint64_t decodedSamples) {
    return "the recording changed size while it was converted (" + std::to_string(expectedSamples) +
           " samples when it began, " + std::to_string(decodedSamples) + " at its end); not converted";
}

ConversionReport ConvertOne(const BatchJob& job, const ConversionOptions& options, int slotIndex,
                            std::atomic<std::uint64_t>* progressBytes) {
    const std::string& in = job.input;
    const std::string shownOutput = ShownOutput(job.output);
    const RecordingFormat format = options.format.value_or(FormatForPath(in));
    const OutputFormatInfo to = InfoOf(options.to);
    TempSlot& slot = g_slots[static_cast<std::size_t>(slotIndex)];

    std::uint64_t credited = 0;
    struct Credit {  // the whole recording counts as done, however the conversion ends
        const BatchJob& job;
        std::atomic<std::uint64_t>* progress;
        const std::uint64_t& credited;
        ~Credit() {
            if (progress != nullptr && job.sizeBytes > credited)
                progress->fetch_add(job.sizeBytes - credited, std::memory_order_relaxed);
        }
    } credit{job, progressBytes, credited};

    struct stat inStat {};
    const bool inKnown = ::stat(in.c_str(), &inStat) == 0;
    std::optional<std::uint64_t> wanted;  // the samples a whole output holds, for --skip-existing
    if (options.skipExisting && inKnown && S_ISREG(inStat.st_mode))
        wanted = SamplesForSourceBytes(format, static_cast<std::uint64_t>(inStat.st_size));
    const TargetDecision target =
        DecideTarget(job, job.output == "-" ? TargetFacts{} : FactsAbout(job, options.to, wanted), options);
    if (target.action == TargetAction::Fail)
        return Failed(in, target.reason);
    if (target.action == TargetAction::Skip) {
        credited = job.sizeBytes;  // skipped work is no progress: Run() takes it off the total
        return ConversionReport{Outcome::Skipped, {}, false, wanted.value_or(0)};
    }

    FileError error;
    InputFile input;
    if (!input.Open(in, &error))
        return Failed(in, error.reason);
    const std::uint64_t expectedSamples = SamplesForSourceBytes(format, input.Size().value_or(0));
    // Refused before anything is created; the sinks would refuse them too.
    if (options.to == OutputFormat::Wav && !CheckFitsInWav(2 * expectedSamples, in, &error))
        return Failed(in, error.reason);
    if (options.to != OutputFormat::Wav && expectedSamples == 0)
        return Failed(in, std::string("holds no whole ") + (format == RecordingFormat::Gsm ? "record" : "block") +
                              ", and a " + to.title + " file cannot be empty (--to wav writes an empty WAV file)");

    if (options.createFolders && job.output != "-" && !MakeParentFolders(job.output, &error))
        return Failed(in, "cannot create the folder " + error.path + ": " + error.reason, true);

    Destination destination(slot);
    // As cp does: a recording only its owner may read gives an output only its owner may read.
    const unsigned mode = inKnown ? static_cast<unsigned>(inStat.st_mode) & 0777u : 0666u;
    if (!destination.Open(job, target.action, mode, &error))
        return Failed(in, "cannot write " + shownOutput + ": " + error.reason, true);
    const int fd = destination.Descriptor();
    if (options.to == OutputFormat::Flac && ::lseek(fd, 0, SEEK_CUR) < 0)
        return Failed(in, "cannot write FLAC to " + shownOutput +
                              ": its header is completed at the end, which needs a file, not a pipe");

    OutputFile out;
    WavFileSink wav(out);
    SndfileSink compact;
    const auto fail = [&](const FileError& cause, std::uint64_t samples) {
        const std::string outputError =
            options.to == OutputFormat::Wav ? out.LastError().reason : compact.LastError()->reason;
        const std::string reason = WriteFailureReason(in, shownOutput, outputError, cause);
        out.Close();
        destination.Abandon();
        return Failed(in, reason, true, samples);
    };

    PcmSink* encoder = &wav;
    if (options.to == OutputFormat::Wav) {
        out.Attach(fd, shownOutput, false);
        if (!wav.Begin(2 * expectedSamples, &error))
            return fail(error, 0);
    } else {
        if (!compact.Begin(fd, options.to, shownOutput, &error))
            return fail(error, 0);
        encoder = &compact;
    }
    ProgressSink sink(*encoder, LayoutOf(format), progressBytes);
    DecodeStats stats;
    const bool decoded = DecodeRecording(input, format, sink, &stats, &error);
    credited = sink.Credited();
    if (!decoded)
        return fail(error, stats.samples);
    // The same on a file as on a pipe: a recording that grew or shrank meanwhile is not yet (or no
    // longer) the one whose size was promised, and the output would not pass as whole later.
    if (stats.samples != expectedSamples) {
        out.Close();
        destination.Abandon();
        return Failed(in, ChangedSizeReason(expectedSamples, stats.samples), true, stats.samples);
    }
    if (options.to == OutputFormat::Wav) {
        if (!wav.Finish(&error))
            return fail(error, stats.samples);
        if (!out.Close())
            return fail(out.LastError(), stats.samples);
    } else if (!compact.Finish(&error)) {
        return fail(error, stats.samples);
    }
    if (!destination.Commit(&error))
        return Failed(in, "cannot write " + shownOutput + ": " + error.reason, true, stats.samples);
    return ConversionReport{Outcome::Converted, {}, false, stats.samples};
}

InspectionReport InspectOne(const BatchJob& job, const std::optional<RecordingFormat>& format) {
    InspectionReport report;
    report.format = format.value_or(FormatForPath(job.input));
    InputFile input;
    if (!input.Open(job.input, &report.error))
        return report;
    NullSink sink;
    report.ok = DecodeRecording(input, report.format, sink, &report.stats, &report.error);
    return report;
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_mask = TerminationSignals();  // one cleanup at a time
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(signal, &action, nullptr);
    // A closed standard output must be a reported write failure, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
}

void BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace recplay
