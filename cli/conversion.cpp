#include "cli/conversion.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/wav.h"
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
    return set;
}

std::string RandomTag() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string tag(6, '\0');
    for (char& c : tag)
        c = kAlphabet[pick(generator)];
    return tag;
}

// Creates `.NAME.XXXXXX.tmp` beside `finalPath`, exclusively, and records it in the slot.
bool CreateTemporary(const std::string& finalPath, TempSlot& slot, OutputFile& out, std::string* tempPath,
                     FileError* error) {
    // A file name may have 255 bytes; the temporary's decoration must still fit.
    const std::string_view name = FileNameOf(finalPath).substr(0, 200);
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string temp = std::string(FolderOf(finalPath)) + "." + std::string(name) + "." + RandomTag() + ".tmp";
        if (temp.size() >= kTempPathBytes)
            return Fail(error, finalPath, "path too long");
        std::memcpy(slot.path, temp.c_str(), temp.size() + 1);
        slot.state.store(kCreating);
        if (g_stopping.load()) {
            slot.state.store(kFree);
            return Fail(error, finalPath, "interrupted");
        }
        FileError createError;
        if (out.Create(temp, CreateMode::CreateExclusive, &createError)) {
            slot.state.store(kCreated);
            *tempPath = std::move(temp);
            return true;
        }
        slot.state.store(kFree);
        // Only a name that is taken is worth another try; anything else (a read-only folder, a
        // missing one) fails the same way for every name.
        if (!PathExists(temp))
            return Fail(error, finalPath, createError.reason);
    }
    return Fail(error, finalPath, "no free temporary name");
}

// Passes samples on to the WAV file and counts the source bytes behind them for the progress bar.
class ProgressSink final : public PcmSink {
public:
    ProgressSink(WavFileSink& wav, FormatLayout layout, std::atomic<std::uint64_t>* progress)
        : wav_(wav), layout_(layout), progress_(progress) {}

    bool WriteSamples(std::span<const std::int16_t> samples) override {
        if (!wav_.WriteSamples(samples))
            return false;
        if (progress_ != nullptr) {
            const std::uint64_t bytes = samples.size() / layout_.samplesPerPiece * layout_.pieceBytes;
            progress_->fetch_add(bytes, std::memory_order_relaxed);
            credited_ += bytes;
        }
        return true;
    }
    const FileError* LastError() const override { return wav_.LastError(); }
    std::uint64_t Credited() const { return credited_; }

private:
    WavFileSink& wav_;
    FormatLayout layout_;
    std::atomic<std::uint64_t>* progress_;
    std::uint64_t credited_ = 0;
};

class NullSink final : public PcmSink {
public:
    bool WriteSamples(std::span<const std::int16_t>) override { return true; }
};

ConversionReport Failed(const std::string& path, const std::string& reason) {
    return ConversionReport{Outcome::Failed, FileError{path, reason}};
}

// What lies at the output path now.
TargetFacts FactsAbout(const BatchJob& job) {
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
    return facts;
}

// Opens where the WAV goes: standard output, the target itself, or a fresh temporary beside it.
bool OpenOutput(const BatchJob& job, TargetAction action, TempSlot& slot, OutputFile& output, std::string* temp,
                FileError* error) {
    if (job.output == "-")
        return output.Attach(STDOUT_FILENO, ShownOutput(job.output), false);
    if (action == TargetAction::WriteDirectly)
        return output.Create(job.output, CreateMode::Replace, error);
    return CreateTemporary(job.output, slot, output, temp, error);
}

}  // namespace

std::string ShownOutput(const std::string& output) {
    return output == "-" ? std::string("standard output") : output;
}

TargetDecision DecideTarget(const BatchJob& job, const TargetFacts& facts, const ConversionOptions& options) {
    if (job.output == "-" || !facts.exists)
        return {job.output == "-" ? TargetAction::WriteDirectly : TargetAction::WriteViaTemporary, {}};
    if (facts.isTheRecording)
        return {TargetAction::Fail,
                "its WAV file " + job.output + " would replace the recording itself; not converted"};
    if (options.skipExisting)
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

ConversionReport ConvertOne(const BatchJob& job, const ConversionOptions& options, int slotIndex,
                            std::atomic<std::uint64_t>* progressBytes) {
    const std::string& in = job.input;
    const std::string shownOutput = ShownOutput(job.output);
    const RecordingFormat format = options.format.value_or(FormatForPath(in));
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

    const TargetDecision target = DecideTarget(job, job.output == "-" ? TargetFacts{} : FactsAbout(job), options);
    if (target.action == TargetAction::Fail)
        return Failed(in, target.reason);
    if (target.action == TargetAction::Skip)
        return ConversionReport{Outcome::Skipped, {}};

    FileError error;
    InputFile input;
    if (!input.Open(in, &error))
        return Failed(in, error.reason);
    const std::uint64_t expectedBytes = PcmBytesForSourceBytes(format, input.Size().value_or(0));
    // Refused before anything is created; Begin() would refuse it too.
    if (!CheckFitsInWav(expectedBytes, in, &error))
        return Failed(in, error.reason);

    if (options.createFolders && job.output != "-" && !MakeParentFolders(job.output, &error))
        return Failed(in, "cannot create the folder " + error.path + ": " + error.reason);

    OutputFile output;
    std::string temp;
    if (!OpenOutput(job, target.action, slot, output, &temp, &error))
        return Failed(in, "cannot write " + shownOutput + ": " + error.reason);

    const auto fail = [&](const FileError& cause) {
        const std::string reason = WriteFailureReason(in, shownOutput, output.LastError().reason, cause);
        output.Close();
        if (!temp.empty()) {
            RemoveFile(temp);
            slot.state.store(kFree);
        }
        return Failed(in, reason);
    };

    WavFileSink wav(output);
    if (!wav.Begin(expectedBytes, &error))
        return fail(error);
    ProgressSink sink(wav, LayoutOf(format), progressBytes);
    const bool decoded = DecodeRecording(input, format, sink, nullptr, &error);
    credited = sink.Credited();
    if (!decoded || !wav.Finish(&error))
        return fail(error);
    if (!output.Close())
        return fail(output.LastError());
    if (!temp.empty()) {
        const bool renamed = RenameFile(temp, job.output, &error);
        if (!renamed)
            RemoveFile(temp);
        slot.state.store(kFree);
        if (!renamed)
            return Failed(in, "cannot write " + shownOutput + ": " + error.reason);
    }
    return ConversionReport{Outcome::Converted, {}};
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
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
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
