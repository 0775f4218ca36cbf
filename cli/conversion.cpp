#include "cli/conversion.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#ifdef RECPLAY_HAS_DENOISER
#include "cli/denoise_writer.h"
#endif
#include "cli/durable_output.h"
#include "cli/sha256.h"
#include "cli/signals.h"
#include "cli/skip_done.h"
#include "cli/spool.h"
#include "cli/tar_shard.h"
#include "conversion/conversion_driver.h"
#include "analysis/content_check.h"
#include "analysis/measure_recording.h"
#include "encode/output_check.h"
#include "encode/output_writer.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {

namespace {

// The outputs this run has given their final names: a later recording whose output turns out to be
// one of them (two names that differ only in case, on a file system that folds case; a link) fails
// instead of replacing it. A file is known by its device and inode, and, since file systems
// reached through FUSE may number one file differently under each spelling of its name, also by its
// name folded to lower case together with its size and modification time.
class CreatedOutputs final : public PublishGuard {
public:
    // The recording whose output `path` already is, if this run made it.
    std::optional<std::string> MadeFor(const std::string& path) {
        const std::lock_guard lock(mutex_);
        return Find(path);
    }

    bool BeforePublish(const std::string& finalPath, FileError* error) override {
        mutex_.lock();  // held until AfterPublish(): nothing of this run takes a name in between
        if (const auto first = Find(finalPath)) {
            mutex_.unlock();
            return Fail(error, finalPath, SameOutputReason(finalPath, *first), FileErrorKind::SameOutput);
        }
        return true;
    }
    void AfterPublish(const std::string& finalPath, bool published) override {
        const std::optional<PathStatus> st = published ? StatusOf(finalPath) : std::nullopt;
        if (st) {
            const Made made{Pending(), st->size, st->modifiedSeconds, st->modifiedNanoseconds};
            byId_[st->id] = made;
            byFoldedName_[Folded(finalPath)] = made;
        }
        mutex_.unlock();
    }
    // Which recording the next publication is for (set by the thread about to publish).
    static std::string& Pending() {
        thread_local std::string input;
        return input;
    }

    static std::string SameOutputReason(const std::string& output, const std::string& first) {
        return "same output as " + first + ": " + output +
               " was made by this run for it (the file system does "
               "not tell the two names apart); not converted";
    }

private:
    struct Made {
        std::string input;
        std::uint64_t size;
        std::int64_t mtimeSeconds, mtimeNanoseconds;
    };

    static std::string Folded(std::string path) {
        for (char& c : path)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return path;
    }

    std::optional<std::string> Find(const std::string& path) const {
        const std::optional<PathStatus> st = StatusOf(path);
        if (!st)
            return std::nullopt;
        if (const auto it = byId_.find(st->id); it != byId_.end())
            return it->second.input;
        // The same name in another case is the same file only when the file system answered for it
        // with the very file this run made; a case-sensitive one has a file of its own there.
        if (const auto it = byFoldedName_.find(Folded(path));
            it != byFoldedName_.end() && it->second.size == st->size &&
            it->second.mtimeSeconds == st->modifiedSeconds && it->second.mtimeNanoseconds == st->modifiedNanoseconds)
            return it->second.input;
        return std::nullopt;
    }

    std::mutex mutex_;
    std::map<FileId, Made> byId_;
    std::map<std::string, Made> byFoldedName_;
};

CreatedOutputs g_created;

// Makes the output's missing folders. Those from the folder that mirrors a given one downwards get
// the permission bits of the folders they mirror, less the umask, as the outputs get their
// recordings' bits (a folder only its owner may list stays that way); the owner keeps the right
// to write and enter, which the conversion needs.
bool MakeOutputFolders(const BatchJob& job, FileError* error) {
    const std::string folder = WithoutTrailingSlashes(std::string(FolderOf(job.output)));
    const std::string& top = job.mirrorTo;
    if (top.empty() || folder.empty() || (folder != top && !folder.starts_with(top + "/")))
        return MakeParentFolders(job.output, error);
    if (!MakeParentFolders(top, error))
        return false;
    const auto make = [&](const std::string& out, const std::string& from) {
        const std::optional<PathStatus> st = StatusOf(from);
        const unsigned mode = st ? (st->permissions & 0777u) | 0700u : 0777u;
        const int err = MakeFolder(out, mode);
        return err == 0 || err == EEXIST || FailWith(error, out, err);
    };
    std::string out = top;
    std::string from = job.mirrorFrom.empty() ? std::string(".") : job.mirrorFrom;
    if (!make(out, from))
        return false;
    std::string_view rest = std::string_view(folder).substr(top.size());
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        const std::string_view part = rest.substr(0, rest.find('/'));
        out += '/';
        out.append(part);
        from = JoinPath(from, part);
        if (!make(out, from))
            return false;
        rest.remove_prefix(part.size());
    }
    return true;
}

// Removes what earlier runs left in `folder`, once per folder and run, before this run writes
// there: a temporary of this run's own process id can then only be an earlier run's.
void SweepFolderOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    const std::lock_guard lock(mutex);
    if (swept.insert(folder).second)
        RemoveStaleTemporaries(folder);
}

// Whether a kind's header is completed at its end, so that it must be written to a file that
// can be rewound before it goes to a pipe: FLAC's stream info (its length and MD5), MP3's length
// header. WAV's header is known from the start and Ogg Opus never looks back.
bool NeedsRewinding(OutputFormat format) {
    return format == OutputFormat::Flac || format == OutputFormat::Mp3;
}

// Where the bytes of one output go while they are written: standard output or the target itself
// (a device, a pipe), directly or through a private temporary that is copied out once whole; a
// durable output that takes its final name only when it is whole; or a member of --tar's file.
class Destination {
public:
    Destination(int slot, const ConversionOptions& options) : registry_(SlotRegistry(slot)), options_(options) {}
    ~Destination() {
        if (direct_ >= 0)
            CloseDescriptor(direct_);
        if (spool_ >= 0)
            CloseDescriptor(spool_);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // `mode`: the permission bits of a new output.
    bool Open(const BatchJob& job, TargetAction action, unsigned mode, FileError* error) {
        path_ = job.output;
        mode_ = mode;
        if (options_.tar != nullptr)
            return OpenSpool(error);
        if (job.output == "-" || action == TargetAction::WriteDirectly) {
            if (job.output == "-") {
                target_ = kStandardOutput;
            } else {
                int err = 0;
                direct_ = OpenDescriptor(job.output, OpenFor::Writing, &err);
                if (direct_ < 0)
                    return FailWith(error, job.output, err);
                target_ = direct_;
            }
            // A pipe gets exactly the bytes a file would hold, and their digest.
            if (NeedsRewinding(options_.to) || options_.hashes)
                return OpenSpool(error);
            fd_ = target_;
            return true;
        }
        SweepFolderOnce(std::string(FolderOf(job.output)));
        durable_.SetPublishGuard(&g_created);
        CreatedOutputs::Pending() = job.input;
        if (!durable_.Begin(job.output, mode, registry_.get(), error))
            return false;
        fd_ = durable_.Descriptor();
        return true;
    }
    int Descriptor() const { return fd_; }
    // The data is all written: copies it out of the temporary, closes the target, gives the durable
    // output its final name, or (with `member`, for --tar) appends it to the tar as that member.
    bool Commit(TarMember* member, std::int64_t mtime, FileError* error) {
        if (spool_ >= 0) {
            int err = 0;
            const std::optional<PathStatus> st = StatusOfDescriptor(spool_, &err);
            if (!st)
                return FailWith(error, "a temporary file", err);
            const std::uint64_t size = st->size;
            if (member != nullptr)
                return options_.tar->Append(spool_, size, mode_, mtime, member, error);
            Sha256 digest;
            if (!CopyToDescriptor(spool_, size, target_, &digest, "a temporary file", ShownOutput(path_), error))
                return false;
            outputSha256_ = digest.HexDigest();
        }
        if (direct_ >= 0) {
            const int fd = direct_;
            direct_ = -1;
            const int err = CloseDescriptor(fd);
            return err == 0 || FailWith(error, path_, err);
        }
        if (target_ >= 0)
            return true;
        if (options_.hashes) {
            const auto digest = Sha256OfDescriptor(durable_.Descriptor(), 0, std::nullopt, error, path_);
            if (!digest) {
                durable_.Abandon();
                return false;
            }
            outputSha256_ = *digest;
        }
        return durable_.Commit(error);
    }
    void Abandon() { durable_.Abandon(); }
    // After Commit(): the SHA-256 of what was stored (empty when not asked for).
    const std::string& OutputSha256() const { return outputSha256_; }

private:
    bool OpenSpool(FileError* error) {
        int err = 0;
        spool_ = OpenPrivateTemporary(&err);
        fd_ = spool_;
        return spool_ >= 0 || FailWith(error, "a temporary file", err);
    }

    std::unique_ptr<TemporaryRegistry> registry_;
    const ConversionOptions& options_;
    DurableOutput durable_;
    std::string path_;
    unsigned mode_ = 0666;
    int fd_ = -1;      // where the writer writes
    int target_ = -1;  // standard output or the device or pipe, when written directly
    int direct_ = -1;  // the target itself, opened here
    int spool_ = -1;   // the private temporary
    std::string outputSha256_;
};

// A failure of the recording at `path`: `cause` gives the kind (and the system's number), `reason`
// the words, which may say more than the cause's own (which output, which folder).
ConversionReport Failed(const std::string& path, const std::string& reason, const FileError& cause,
                        bool retryable = false, std::uint64_t samples = 0) {
    Log(kLogConversion, LogLevel::Warning, [&] {
        return "failed: " + path + ": " + reason + " (" + KindName(cause.kind) +
               (cause.errorNumber != 0 ? ", errno " + std::to_string(cause.errorNumber) : std::string()) +
               (retryable ? "; another try may succeed)" : ")");
    });
    return ConversionReport{Outcome::Failed, FileError{path, reason, cause.errorNumber, cause.kind}, retryable,
                            samples};
}
ConversionReport Failed(const std::string& path, const FileError& cause, bool retryable = false,
                        std::uint64_t samples = 0) {
    return Failed(path, cause.reason, cause, retryable, samples);
}

// A passage of the recording, redacted, through the writer, told as the plain conversion tells it.
DriveResult DriveEvidence(InputFile& input, RecordingFormat format, const PassageRequest& request, AudioWriter& writer,
                          Sha256* digest, const std::optional<PathStatus>& before) {
    std::function<void(std::span<const std::uint8_t>)> hash;
    if (digest != nullptr)
        hash = [digest](std::span<const std::uint8_t> bytes) { digest->Update(bytes); };
    const PassageResult r = DrivePassage(input, format, request, writer, hash, before);
    DriveResult d;
    d.ok = r.ok;
    d.error = r.error;
    d.stats = r.stats;
    d.stats.samples = r.samples;
    d.expectedSamples = request.passage.end - request.passage.start;
    d.refusedAtBegin = r.refusedAtBegin;
    d.outputFailed = r.outputFailed;
    d.changedSize = r.changed;
    return d;
}

// What lies at the output path now; `expectedSamples` (when given) asks whether it is whole.
TargetFacts FactsAbout(const BatchJob& job, OutputFormat to, std::optional<std::uint64_t> expectedSamples) {
    TargetFacts facts;
    const std::optional<PathStatus> link = StatusOf(job.output, false);
    if (!link)
        return facts;
    facts.exists = true;
    const std::optional<PathStatus> target = StatusOf(job.output);
    const PathKind kind = (target ? *target : *link).kind;
    facts.kind = kind == PathKind::RegularFile    ? TargetKind::RegularFile
                 : kind == PathKind::Folder       ? TargetKind::Folder
                 : kind == PathKind::DeviceOrPipe ? TargetKind::DeviceOrPipe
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
        case TargetKind::Folder:
            return {TargetAction::Fail, "cannot write " + job.output + ": is a directory", FileErrorKind::NotRegular};
        case TargetKind::DeviceOrPipe:
            // -o /dev/null, a named pipe: written as they are; renaming over them would replace a
            // device node or a pipe with a plain file.
            if (options.outputIsSingleFile)
                return {TargetAction::WriteDirectly, {}};
            break;
        case TargetKind::Other: break;
    }
    return {TargetAction::Fail, "cannot write " + job.output + ": exists and is not a regular file",
            FileErrorKind::NotRegular};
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

std::string LeftOverNote(RecordingFormat format, std::uint64_t bytes) {
    const char* piece = format == RecordingFormat::Gsm ? "record" : "block";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the last whole " + piece + " left over";
}

ConversionReport ConvertOne(const BatchJob& job, const ConversionOptions& options, int slotIndex,
                            std::atomic<std::uint64_t>* progressBytes) {
    const std::string& in = job.input;
    const std::string shownOutput =
        options.tar != nullptr ? options.tarPath + ": " + TarMemberOf(job.output) : ShownOutput(job.output);
    const RecordingFormat format = options.format.value_or(FormatForPath(in));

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

    FileError error;
    // A recording on standard input is taken whole first: its length decides the output's header.
    StandardInput standardInput;
    if (job.standardInput &&
        !TakeStandardInput(kStandardInput, in, options.hashes || options.done != nullptr, &standardInput, &error))
        return Failed(in, error, IsWorthRetrying(error.kind));

    // --skip-done: the report of an earlier run says whether this recording is done; the outputs
    // are not looked at, only the recording's digest is taken.
    std::string inputSha256 = standardInput.sha256;
    if (options.done != nullptr) {
        const DoneRecord* done = options.done->Find(in);
        const std::string fingerprint =
            OptionsFingerprint(options.to, format, options.encoder, options.strict, options.analyse, options.denoise);
        const bool sameOutput = options.tar != nullptr ? done != nullptr && done->member == TarMemberOf(job.output)
                                                       : done != nullptr && done->output == job.output;
        if (done != nullptr && sameOutput && done->options == fingerprint) {
            if (inputSha256.empty())
                inputSha256 = Sha256OfFile(in, nullptr).value_or("");
            if (inputSha256 == done->inputSha256) {
                credited = job.sizeBytes;
                Log(kLogConversion, LogLevel::Info,
                    [&] { return "skipped: " + in + ": done, as the report says (" + done->output + ")"; });
                ConversionReport report{Outcome::Skipped, {}, false, done->samples};
                report.inputSha256 = inputSha256;
                report.outputSha256 = done->outputSha256;
                report.member = done->member;
                report.storedAt = done->output;
                return report;
            }
        }
    }

    const bool intoTar = options.tar != nullptr;
    const bool loose = !intoTar && job.output != "-";
    if (loose)
        if (const auto first = g_created.MadeFor(job.output))
            return Failed(
                in, FileError{in, CreatedOutputs::SameOutputReason(job.output, *first), 0, FileErrorKind::SameOutput});

    const std::optional<PathStatus> inStat = job.standardInput ? StatusOfDescriptor(standardInput.fd) : StatusOf(in);
    std::optional<std::uint64_t> wanted;  // the samples a whole output holds, for --skip-existing
    if (options.skipExisting && inStat && inStat->kind == PathKind::RegularFile && !job.standardInput)
        wanted = SamplesForSourceBytes(format, inStat->size);
    const TargetDecision target =
        intoTar ? TargetDecision{TargetAction::WriteViaTemporary, {}}
                : DecideTarget(job, loose && !job.standardInput ? FactsAbout(job, options.to, wanted) : TargetFacts{},
                               options);
    if (target.action == TargetAction::Fail)
        return Failed(in, FileError{in, target.reason, 0, target.kind});
    if (target.action == TargetAction::Skip) {
        credited = job.sizeBytes;  // skipped work is no progress: Run() takes it off the total
        Log(kLogConversion, LogLevel::Info, [&] { return "skipped: " + in + ": " + job.output + " is whole"; });
        ConversionReport report{Outcome::Skipped, {}, false, wanted.value_or(0)};
        // The digests let a later --skip-done take this line as done.
        if (options.hashes) {
            report.inputSha256 = Sha256OfFile(in, nullptr).value_or("");
            report.outputSha256 = Sha256OfFile(job.output, nullptr).value_or("");
        }
        return report;
    }

    InputFile input;
    if (job.standardInput ? !input.Attach(standardInput.fd, in, false, &error) : !input.Open(in, &error))
        return Failed(in, error);
    // An export takes the recording's digest from the very bytes it decodes.
    const bool evidence = options.evidence.Active();
    if (options.hashes && inputSha256.empty() && !evidence) {
        const auto digest = Sha256OfFile(in, &error);
        if (!digest)
            return Failed(in, error, IsWorthRetrying(error.kind));
        inputSha256 = *digest;
    }
    const std::uint64_t expectedSamples = SamplesForSourceBytes(format, input.Size().value_or(0));
    PassageRequest passage;
    std::vector<Mark> marks;
    if (evidence) {
        if (!EvidenceRequest(options.evidence, in, &passage, &marks, &error))
            return Failed(in, error);
        if (const std::string bad = CheckPassage(passage, expectedSamples); !bad.empty())
            return Failed(in, FileError{in, bad + "; not exported"});
    }
    // What the output cannot hold is refused before a folder or a file is made for it.
    OutputWriter writer(options.to, shownOutput, options.encoder);
    if (!writer.Admit(expectedSamples, in, &error))
        return Failed(in, error);
    // Bytes that do not look like their encoding decode to noise: converted, since the check can be
    // wrong, but never without a word; --strict leaves them out.
    std::string warning;
    ContentCheck check;
    bool checked = false;
    if (job.standardInput) {
        std::vector<std::uint8_t> head(
            static_cast<std::size_t>(std::min<std::uint64_t>(standardInput.size, kContentCheckBytes)));
        const std::ptrdiff_t got = ReadDescriptorAt(standardInput.fd, head.data(), head.size(), standardInput.start);
        if (got >= 0) {
            head.resize(static_cast<std::size_t>(got));
            check = CheckContent(format, head);
            checked = true;
        }
    } else {
        checked = CheckRecordingFile(in, format, &check, nullptr);
    }
    if (checked && !check.plausible) {
        warning = "does not look like its encoding (" + DescribeContentCheck(check) + ")";
        if (options.strict)
            return Failed(in, FileError{in, warning + "; not converted (--strict)", 0, FileErrorKind::NotARecording});
    }

    if (options.createFolders && loose && !MakeOutputFolders(job, &error))
        return Failed(in, "cannot create the folder " + error.path + ": " + error.reason, error,
                      IsWorthRetrying(error.kind));

    Destination destination(slotIndex, options);
    // As cp does: a recording only its owner may read gives an output only its owner may read.
    const unsigned mode = inStat && !job.standardInput ? inStat->permissions & 0777u : 0666u;
    if (!destination.Open(job, target.action, mode, &error))
        return Failed(in, "cannot write " + shownOutput + ": " + error.reason, error, IsWorthRetrying(error.kind));

    writer.Attach(destination.Descriptor());
    const FormatLayout layout = LayoutOf(format);
    DriveHooks hooks;
    RecordingAnalysis analysis;
    if (options.analyse)
        hooks.analysis = &analysis;
    if (progressBytes != nullptr) {
        hooks.afterPiece = [&](std::uint64_t written) {
            const std::uint64_t bytes = written / layout.samplesPerPiece * layout.pieceBytes;
            progressBytes->fetch_add(bytes - credited, std::memory_order_relaxed);
            credited = bytes;
            return true;
        };
    }
    // --denoise hides behind the writer: the driver and the analysis see the recording as decoded.
    std::unique_ptr<AudioWriter> denoising;
#ifdef RECPLAY_HAS_DENOISER
    if (options.denoise && !evidence)
        denoising = std::make_unique<DenoisingWriter>(writer);
#endif
    AudioWriter& output = denoising ? *denoising : writer;
    Sha256 sourceDigest;
    const DriveResult driven =
        evidence ? DriveEvidence(input, format, passage, writer, options.hashes ? &sourceDigest : nullptr,
                                 job.standardInput ? std::nullopt : inStat)
                 : DriveConversion(input, format, output, hooks);
    if (evidence && driven.ok && options.hashes)
        inputSha256 = sourceDigest.HexDigest();
    if (!driven.ok) {
        destination.Abandon();
        if (driven.changedSize)
            return Failed(in, driven.error, true, driven.stats.samples);
        // The writer's own rules (no audio, too long, a kind it cannot write there) are about the
        // recording and say so themselves; a system error while it began is the output's.
        if (driven.refusedAtBegin && driven.error.errorNumber == 0)
            return Failed(in, driven.error);
        const std::string reason = driven.outputFailed ? "cannot write " + shownOutput + ": " + driven.error.reason
                                                       : WriteFailureReason(in, shownOutput, "", driven.error);
        // Only the output's side is worth another try; the recording's own read errors are not.
        const bool outputSide = driven.outputFailed || driven.refusedAtBegin;
        return Failed(in, reason, driven.error, outputSide && IsWorthRetrying(driven.error.kind), driven.stats.samples);
    }
    TarMember member;
    member.name = TarMemberOf(job.output);
    member.samples = driven.stats.samples;
    member.input = in;
    member.inputSha256 = inputSha256;
    const std::int64_t mtime =
        inStat && !job.standardInput ? inStat->modifiedSeconds : static_cast<std::int64_t>(std::time(nullptr));
    if (!destination.Commit(intoTar ? &member : nullptr, mtime, &error))
        return Failed(in,
                      error.kind == FileErrorKind::SameOutput ? error.reason
                                                              : "cannot write " + shownOutput + ": " + error.reason,
                      error, IsWorthRetrying(error.kind), driven.stats.samples);
    if (options.evidence.manifest) {
        ManifestFacts facts{AbsolutePathOf(in),
                            inputSha256,
                            input.Size().value_or(0),
                            AbsolutePathOf(job.output),
                            destination.OutputSha256(),
                            InfoOf(options.to).name,
                            passage.passage,
                            marks,
                            passage.redact,
                            passage.fill,
                            LoginName(),
                            UtcNowText(),
                            std::string("recconv ") + RECPLAY_VERSION};
        // A clip without its manifest proves nothing: both stand, or neither.
        if (!WriteManifest(ManifestPathFor(job.output), ManifestJson(facts), mode, SlotRegistry(slotIndex).get(),
                           &error)) {
            RemoveFile(job.output);
            return Failed(in, "cannot write " + error.path + ": " + error.reason, error, IsWorthRetrying(error.kind));
        }
    }
    Log(kLogConversion, LogLevel::Info, [&] {
        return "converted: " + in + " as " + EncodingLabel(format) + " to " + shownOutput + " (" +
               std::to_string(driven.stats.samples) + " samples)";
    });
    ConversionReport report{Outcome::Converted, {}, false, driven.stats.samples, warning, {}};
    if (options.analyse)
        report.analysis = analysis.Summary();
    if (driven.stats.ignoredTrailingBytes > 0)
        report.note = LeftOverNote(format, driven.stats.ignoredTrailingBytes);
    report.inputSha256 = inputSha256;
    report.outputSha256 = intoTar ? member.sha256 : destination.OutputSha256();
    if (intoTar)
        report.member = member.name;
    return report;
}

InspectionReport InspectOne(const BatchJob& job, const std::optional<RecordingFormat>& format) {
    InspectionReport report;
    report.format = format.value_or(FormatForPath(job.input));
    InputFile input;
    StandardInput standardInput;
    if (job.standardInput) {
        if (!TakeStandardInput(kStandardInput, job.input, false, &standardInput, &report.error) ||
            !input.Attach(standardInput.fd, job.input, false, &report.error))
            return report;
    } else if (!input.Open(job.input, &report.error)) {
        return report;
    }
    report.ok = MeasureRecording(input, report.format, &report.analysis, &report.stats, &report.error);
    ContentCheck check;
    bool checked = false;
    if (report.ok && job.standardInput) {
        std::vector<std::uint8_t> head(
            static_cast<std::size_t>(std::min<std::uint64_t>(standardInput.size, kContentCheckBytes)));
        const std::ptrdiff_t got = ReadDescriptorAt(standardInput.fd, head.data(), head.size(), standardInput.start);
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        check = CheckContent(report.format, head);
        checked = true;
    } else if (report.ok) {
        checked = CheckRecordingFile(job.input, report.format, &check, nullptr);
    }
    if (checked && !check.plausible)
        report.content = DescribeContentCheck(check);
    return report;
}

}  // namespace recplay
