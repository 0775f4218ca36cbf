/*
 * Carries out a recconv run once its options are parsed. Run handles tar listing and extraction
 * straight from the options. Every other run builds a RunSession, installs the verbose log sink,
 * calls Plan, and then runs one mode: the marks export, inspection or conversion. The session
 * holds the report file, the skip-done index, the planned jobs and the atomic failure and retry
 * flags that worker threads update. RunParallel hands job indexes to workers from one shared
 * counter, while the calling thread ticks every 200 ms. Each mode ends with ExitStatus, which
 * syncs the report and lets retry outrank failure.
 */
#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/manifest.h"
#include "cli/marks_export.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/report_file.h"
#include "cli/signals.h"
#include "cli/tar_shard.h"
#include "cli/where.h"
#include "decode/wav.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {

namespace {

// Runs `work(jobIndex, slot)` for every job on `threads` workers; the calling thread calls `tick`
// every 200 ms (the progress bar, the report's flush) and takes the termination signals.
template <typename Work, typename Tick>
void RunParallel(std::size_t jobCount, unsigned threads, Work work, Tick tick) {
    // Shared cursor: each fetch_add gives one index to exactly one worker, so a fast worker takes
    // more jobs than a slow one instead of each getting a fixed share.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    // Workers still running, guarded by `mutex`; the wait loop below ends when it reaches zero,
    // and with `threads` at 0 that loop never runs.
    unsigned running = threads;

    BlockTerminationSignals();  // workers inherit the mask: only this thread runs the handler
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned slot = 0; slot < threads; ++slot) {
        // `slot` is copied because the loop variable moves on; everything else is captured by
        // reference and outlives the workers, because they are joined before return.
        workers.emplace_back([&, slot] {
            // `i` is assigned in the condition; once the cursor passes jobCount each worker exits,
            // so the cursor can overshoot by up to `threads`, which does no harm.
            for (std::size_t i; (i = next.fetch_add(1)) < jobCount;)
                work(i, static_cast<int>(slot));
            const std::lock_guard lock(mutex);
            // Decremented under the lock so the waiting thread cannot check `running` between the
            // decrement and the notification; only the last worker notifies.
            if (--running == 0)
                finished.notify_all();
        });
    }
    // Unblocked only after every worker exists, so a signal that arrives while they start waits
    // and is then taken by this thread.
    UnblockTerminationSignals();
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            // The timeout makes `tick` run every 200 ms even when no worker finishes; spurious
            // wakeups do no harm because `running` is checked again.
            finished.wait_for(lock, std::chrono::milliseconds(200));
            // The lock is released around `tick` so that workers finishing meanwhile are not held
            // up by a slow report sync or bar redraw.
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    // By now every worker has left its loop, so these joins only collect threads that are ending.
    for (std::thread& worker : workers)
        worker.join();
}

// recconv -v: the log's lines on standard error, through the console so that a line never tears
// the progress bar.
Console* g_logConsole = nullptr;

// Formats "recconv: <category>: message", adding "warning: " only at Warning level; messages are
// dropped while no console is installed.
void LogToConsole(LogCategory category, LogLevel level, std::string_view message) {
    if (g_logConsole != nullptr)
        g_logConsole->Message(std::string("recconv: ") + category.name + ": " +
                              (level == LogLevel::Warning ? "warning: " : "") + std::string(message));
}

// Installs the sink for one run and takes it away again however the run ends.
class VerboseLog {
public:
    // When `on` is false nothing is installed, and the destructor then leaves any existing sink
    // alone.
    VerboseLog(bool on, Console& console) : on_(on) {
        if (!on_)
            return;
        g_logConsole = &console;
        SetLogSink(LogToConsole);
    }
    ~VerboseLog() {
        if (!on_)
            return;
        SetLogSink(nullptr);
        g_logConsole = nullptr;
    }
    VerboseLog(const VerboseLog&) = delete;
    VerboseLog& operator=(const VerboseLog&) = delete;

private:
    // Remembers whether this object installed the sink, so only that object removes it.
    bool on_;
};

// Writes all of `text` to standard output.
bool WriteStandardOutput(const std::string& text) {
    // Succeeds only when every byte is written and the flush succeeds; callers read errno after a
    // false result.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

// `started_` is the start point of the elapsed time shown in the conversion summary.
RunSession::RunSession(const Options& options) : options_(options), started_(std::chrono::steady_clock::now()) {}

RunSession::~RunSession() {
    // Clears the report descriptor that Plan registered; this runs before the `reportFile_` member
    // is destroyed.
    SetReportDescriptor(-1);
}

std::optional<int> RunSession::Plan() {
    // An empty report path means no report; an open failure stops the run with retry or failure
    // status, depending on the error kind.
    FileError reportError;
    if (!options_.reportPath.empty() &&
        !reportFile_.Open(options_.reportPath, &reportError, options_.reportFollowsLink)) {
        console_.Message("recconv: cannot write the report " + reportError.path + ": " + reportError.reason);
        return IsWorthRetrying(reportError.kind) ? kExitRetry : kExitFailed;
    }
    SetReportDescriptor(reportFile_.Descriptor());

    // Every --skip-done report is read into the one `done_` index; the first one that cannot be
    // read stops the run.
    for (const std::string& report : options_.skipDone) {
        FileError error;
        if (!done_.Read(report, &error)) {
            console_.Message("recconv: cannot read the report " + error.path + " (--skip-done): " + error.reason);
            return IsWorthRetrying(error.kind) ? kExitRetry : kExitFailed;
        }
    }
    // One notice for the total of lines passed over; it names the file when only one was given,
    // and otherwise names the option.
    if (done_.LinesPassedOver() > 0)
        Notice(options_.skipDone.size() == 1 ? options_.skipDone.front() : std::string("--skip-done"),
               std::to_string(done_.LinesPassedOver()) + " lines are not report lines; passed over");

    // Reading standard input returns before shard filtering, so its single job is always kept.
    if (options_.FromStandardInput()) {
        // One recording, known by --name: the report's input, the shard's key and, with -d, the
        // output's name below the folder (its path mirrored, as a listed recording's is).
        BatchJob job{options_.name.empty() ? std::string("standard input") : options_.name, "", 0,
                     options_.name.empty() ? std::string("-") : options_.name};
        job.standardInput = true;
        // An explicit output file takes precedence over the output folder.
        if (options_.outputFile) {
            job.output = *options_.outputFile;
        } else if (!options_.outputFolder.empty()) {
            // An empty result marks a name that would climb out of the folder; that is a usage
            // error, not a failed recording.
            const std::string mirrored = MirroredPath(options_.name);
            if (mirrored.empty()) {
                console_.Message("recconv: --name " + options_.name +
                                 ": a name with '..' would put its output outside " + options_.outputFolder);
                return kExitUsage;
            }
            // E.g. --name calls/a.wav with -d out gives out/calls/ joined with the output name for
            // a.wav in the target format.
            job.output = JoinPath(options_.outputFolder,
                                  std::string(FolderOf(mirrored)) + OutputNameFor(FileNameOf(mirrored), options_.to));
            job.mirrorFrom = ".";
            job.mirrorTo = WithoutTrailingSlashes(options_.outputFolder);
        }
        plan_.jobs.push_back(std::move(job));
        // One job needs one worker.
        threads = 1;
        return std::nullopt;
    }

    // A copy, so that a --files-from list can replace the inputs given on the command line.
    std::vector<std::string> inputs = options_.inputs;
    if (options_.filesFrom) {
        auto listed = ReadManifest(*options_.filesFrom, options_.nulSeparated);
        if (!listed) {
            console_.Message("recconv: cannot read the list " + listed.error().path + ": " + listed.error().reason);
            // An unreadable list is treated as a usage error, whatever the error kind.
            return kExitUsage;
        }
        inputs = std::move(*listed);
    }
    OutputRule rule;
    rule.outputFile = options_.outputFile.value_or("");
    rule.outputFolder = options_.outputFolder;
    // --info and --marks only read recordings, so their jobs produce no outputs.
    rule.inspectOnly = options_.info || options_.marks;
    rule.format = options_.to;
    // Paths from a list file are mirrored below the output folder.
    rule.mirrorGivenPaths = options_.filesFrom.has_value();
    rule.intoTar = options_.tar.has_value();
    if (options_.filesFrom && inputs.empty())
        Notice(*options_.filesFrom == "-" ? "standard input" : *options_.filesFrom, "lists no recording");
    // PlanBatch reports skipped paths through Notice, so those notes stay quiet under --quiet.
    plan_ =
        PlanBatch(inputs, rule, [this](const std::string& path, const std::string& reason) { Notice(path, reason); });
    // A problem found while listing belongs to the shard of its path, as a recording does: one
    // worker tells it, counts it and fails for it.
    const auto mine = [&](const std::string& shardKey) {
        // Without --shard every key belongs to this run.
        return !options_.shard || ShardOf(shardKey, options_.shard->count) == options_.shard->index;
    };
    // Jobs and listing problems are both filtered by shard, so each problem is reported and
    // counted by only one sharded run.
    std::erase_if(plan_.jobs, [&](const BatchJob& job) { return !mine(job.shardKey); });
    std::erase_if(plan_.problems, [&](const PlanProblem& problem) { return !mine(problem.shardKey); });
    // Failure does not count anything, so the stored total below sets the count for these listing
    // problems.
    for (const PlanProblem& problem : plan_.problems)
        Failure(problem.path, problem.reason);
    listingFailures = static_cast<int>(plan_.problems.size());
    failures.store(listingFailures);

    const std::size_t count = plan_.jobs.size();
    // E.g. no -j, 8 hardware threads and 3 jobs: 8, then capped by kMaxParallelConversions, then
    // by the job count, giving 3; zero jobs still give 1.
    threads = options_.jobs != 0 ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, kMaxParallelConversions);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));
    return std::nullopt;
}

// Reports the failure on standard error and in the report but does not add to `failures`; each
// caller does that.
void RunSession::Failure(const std::string& path, const std::string& reason) {
    console_.Message("recconv: " + path + ": " + reason);
    // A failure entry records 0 samples and names the tar file, if there is one, as its output.
    AddToReport({path, options_.tar.value_or(""), InfoOf(options_.to).name, 0, "failed", reason});
}

void RunSession::Notice(const std::string& path, const std::string& reason) {
    if (!options_.quiet)
        console_.Message("recconv: " + path + ": " + reason);
}

void RunSession::AddToReport(const ReportEntry& entry) {
    FileError error;
    // Having no report is not an error; only a failed append reaches ReportFailed.
    if (!reportFile_.IsOpen() || reportFile_.Append(entry, &error))
        return;
    ReportFailed(error);
}

void RunSession::ReportFailed(const FileError& error) {
    (IsWorthRetrying(error.kind) ? retry : reportBroken_).store(true);
    // The exchange lets exactly one thread report the first failure; later failures only set the
    // flags.
    if (!reportFailureTold_.exchange(true))
        console_.Message("recconv: cannot write the report " + error.path + ": " + error.reason);
}

void RunSession::SyncReportIfDue() {
    FileError error;
    // SyncIfDue decides for itself whether a sync is due; this is called from the ticking thread.
    if (!reportFile_.SyncIfDue(&error))
        ReportFailed(error);
}

int RunSession::ExitStatus() {
    FileError syncError;
    // The final sync runs before the flags are read, so a failure here can still change the
    // status.
    if (reportFile_.IsOpen() && !reportFile_.Sync(&syncError))
        ReportFailed(syncError);
    if (retry.load())
        return kExitRetry;
    // E.g. 2 failures with no retry give kExitFailed, and a broken report alone gives the same
    // status.
    return failures.load() > 0 || reportBroken_.load() ? kExitFailed : kExitOk;
}

int ListMarks(RunSession& session) {
    // Read only: an export never creates or changes the database. Without one there is nothing to
    // export, which is worth saying rather than printing an empty list as if no call had marks.
    MarksStore store;
    const std::string database = DefaultMarksDatabase();
    if (database.empty() || !PathExists(database)) {
        session.console().Message("recconv: no marks database" +
                                  (database.empty() ? std::string() : " at " + database) +
                                  ": the player has kept no marks for this user");
        return kExitFailed;
    }
    if (!store.Open(database, true)) {
        session.console().Message("recconv: cannot read the marks: " + store.LastError());
        return kExitFailed;
    }
    std::vector<RecordingMarks> found;
    for (const BatchJob& job : session.plan().jobs) {
        FileError error;
        // A recording that cannot be identified is counted as failed and skipped; the export
        // carries on without it.
        const auto identity = IdentifyRecording(job.input, &error);
        if (!identity) {
            session.Failure(job.input, error.reason);
            session.failures.fetch_add(1);
            continue;
        }
        // The recording is recognised before its marks and reviewed state are read.
        store.Recognise(*identity, job.input);
        RecordingMarks marks{job.input, store.Marks(*identity), store.ReviewedState(*identity)};
        // Any store error abandons the whole export before anything is written to standard output.
        if (store.LastErrorKind() != MarksErrorKind::None) {
            session.console().Message("recconv: cannot read the marks: " + store.LastError());
            return kExitFailed;
        }
        found.push_back(std::move(marks));
    }
    if (!WriteStandardOutput(session.options().json ? MarksJson(found) : MarksCsv(found))) {
        session.Failure("standard output", ErrnoText(errno));
        return kExitFailed;
    }
    return session.ExitStatus();
}

int InspectRecordings(RunSession& session) {
    const std::vector<BatchJob>& jobs = session.plan().jobs;
    // One result slot per job: each worker writes only its own index, so no lock is needed and
    // output follows job order.
    std::vector<InspectionReport> results(jobs.size());
    RunParallel(
        jobs.size(), session.threads,
        [&](std::size_t i, int) {
            results[i] = InspectOne(jobs[i], session.options().format);
            if (!results[i].ok) {
                session.Failure(jobs[i].input, results[i].error.reason);
                session.failures.fetch_add(1);
            }
        },
        [] {});
    std::string output;
    if (const std::optional<std::string>& where = session.options().where) {
        // The calls are picked against the jobs' results and the default marks database.
        const std::optional<CallFilter> filter = CallFilter::Parse(*where);
        const std::vector<bool> picked =
            PickCalls(filter.value_or(CallFilter()), jobs, results, DefaultMarksDatabase());
        output = PickedOutput(jobs, results, picked, session.options().json);
    } else {
        // Listing problems are passed in so the output can include them next to the results.
        output = InspectionOutput(jobs, results, session.options().json, session.plan().problems);
    }
    if (!WriteStandardOutput(output)) {
        session.Failure("standard output", ErrnoText(errno));
        return kExitFailed;
    }
    return session.ExitStatus();
}

int ConvertRecordings(RunSession& session) {
    const Options& options = session.options();
    const std::vector<BatchJob>& jobs = session.plan().jobs;
    Console& console = session.console();
    const char* toName = InfoOf(options.to).name;
    ConversionOptions conversion;
    conversion.format = options.format;
    conversion.to = options.to;
    conversion.encoder = options.encoder;
    conversion.skipExisting = options.skipExisting;
    conversion.strict = options.strict;
    conversion.analyse = options.analyse;
    conversion.denoise = options.denoise;
    conversion.outputIsSingleFile = options.outputFile.has_value();
    conversion.createFolders = !options.outputFolder.empty();
    // Digests are computed only when the report, the tar or the evidence manifest will record
    // them.
    conversion.hashes = !options.reportPath.empty() || options.tar.has_value() || options.evidence.manifest;
    conversion.evidence = options.evidence;
    if (!options.skipDone.empty())
        conversion.done = &session.done();

    // --tar: one file for every output of the run, never replacing one that is there.
    TarShardWriter tar;
    // These registries live until the function returns, through Begin and Commit or Abandon.
    const std::unique_ptr<TemporaryRegistry> tarRegistry = SlotRegistry(kTarSlot);
    const std::unique_ptr<TemporaryRegistry> indexRegistry = SlotRegistry(kTarIndexSlot);
    if (options.tar) {
        // An existing tar file is refused unless the run resumes with --skip-done.
        if (PathExists(*options.tar) && options.skipDone.empty()) {
            console.Message("recconv: " + *options.tar +
                            ": exists; a tar file is never replaced (name another, or resume with --skip-done "
                            "and another name for the rest)");
            return kExitFailed;
        }
        FileError error;
        // Parent folders are created first; a failure of either step stops the run before any job
        // starts.
        if (!MakeParentFolders(*options.tar, &error) ||
            !tar.Begin(*options.tar, 0666, tarRegistry.get(), indexRegistry.get(), &error)) {
            console.Message("recconv: cannot write " + error.path + ": " + error.reason);
            return IsWorthRetrying(error.kind) ? kExitRetry : kExitFailed;
        }
        conversion.tar = &tar;
        conversion.tarPath = *options.tar;
    }

    const std::size_t count = jobs.size();
    std::uint64_t totalBytes = 0;
    // The byte total is the progress bar's 100%.
    for (const BatchJob& job : jobs)
        totalBytes += job.sizeBytes;
    std::atomic<std::uint64_t> bytesDone{0}, bytesSkipped{0}, samplesConverted{0};
    std::atomic<std::size_t> filesDone{0}, filesSkipped{0}, filesConverted{0};
    // The bar is shown only on a terminal, only without --quiet and only when there is work to do.
    const bool showBar = !options.quiet && IsTerminal(kStandardError) && count > 0;
    const ProgressBar bar(count, totalBytes);
    console.SetBarShown(showBar);

    // A line about a member of the tar is true only once the tar has its name: those lines wait.
    struct HeldLine {
        std::size_t job;
        ConversionReport report;
        std::string warning;
    };
    std::mutex heldMutex;
    std::vector<HeldLine> held;
    // The reported location is, in order of preference: where the output was stored, the tar file,
    // "standard output" for "-", or the job's output path.
    const auto report = [&](std::size_t i, const ConversionReport& r, const char* status, const std::string& warning,
                            std::string_view error) {
        const BatchJob& job = jobs[i];
        const std::string fingerprint =
            OptionsFingerprint(options.to, options.format.value_or(FormatForPath(job.input)), options.encoder,
                               options.strict, options.analyse, options.denoise);
        ReportEntry entry{job.input,
                          !r.storedAt.empty() ? std::string_view(r.storedAt)
                          : options.tar       ? std::string_view(*options.tar)
                          : job.output == "-" ? std::string_view("standard output")
                                              : std::string_view(job.output),
                          toName,
                          r.samples,
                          status,
                          error,
                          warning,
                          {},
                          r.analysis ? &*r.analysis : nullptr};
        entry.inputSha256 = r.inputSha256;
        entry.outputSha256 = r.outputSha256;
        entry.options = fingerprint;
        // The member name from the conversion is used when given; otherwise it comes from the
        // output path when writing to a tar file.
        const std::string member = !r.member.empty() ? r.member : options.tar ? TarMemberOf(job.output) : std::string();
        entry.member = member;
        session.AddToReport(entry);
    };

    RunParallel(
        count, session.threads,
        [&](std::size_t i, int slot) {
            const BatchJob& job = jobs[i];
            // `bytesDone` is passed in so that ConvertOne can advance it while it reads, and the
            // bar moves during a long file.
            const ConversionReport r = ConvertOne(job, conversion, slot, &bytesDone);
            const char* status = "converted";
            if (!r.warning.empty())
                console.Message("recconv: " + job.input + ": warning: " + r.warning);
            if (!r.note.empty() && !options.quiet)
                console.Message("recconv: " + job.input + ": " + r.note);
            // Skipped files count toward their own totals and not toward filesDone; the bar
            // receives both.
            switch (r.outcome) {
                case Outcome::Converted:
                    filesConverted.fetch_add(1);
                    samplesConverted.fetch_add(r.samples);
                    filesDone.fetch_add(1);
                    break;
                case Outcome::Skipped:
                    status = "skipped";
                    bytesSkipped.fetch_add(job.sizeBytes);
                    filesSkipped.fetch_add(1);
                    break;
                case Outcome::Failed:
                    status = "failed";
                    console.Message("recconv: " + r.error.path + ": " + r.error.reason);
                    session.failures.fetch_add(1);
                    if (r.retryable)
                        session.retry.store(true);
                    filesDone.fetch_add(1);
                    break;
            }
            // E.g. warning "w" and note "n" give "w; n"; if only one is present, it is used alone.
            std::string warning = r.warning.empty() ? r.note : r.note.empty() ? r.warning : r.warning + "; " + r.note;
            // Converted tar members are held back; skipped and failed jobs are reported at once.
            if (options.tar && r.outcome == Outcome::Converted) {
                const std::lock_guard lock(heldMutex);
                held.push_back({i, r, std::move(warning)});
                return;
            }
            report(i, r, status, warning, r.error.reason);
        },
        [&] {
            // Each tick syncs the report when due and then redraws the bar, if one is shown.
            session.SyncReportIfDue();
            if (!showBar)
                return;
            const ProgressCounts counts{filesDone.load(), bytesDone.load(), filesSkipped.load(), bytesSkipped.load()};
            console.DrawBar(bar.Render(counts, TerminalColumns(kStandardError)));
        });
    // The bar is cleared before the final messages so they print on a clean line.
    console.ClearBar();
    if (options.tar) {
        FileError error;
        // With no members there is nothing to commit, so the tar file is abandoned.
        if (tar.MemberCount() == 0) {
            tar.Abandon();
            if (!options.quiet)
                console.Message("recconv: " + *options.tar + ": nothing converted; no tar file written");
        } else {
            // The index and the tar are named in one go: a termination signal waits for both.
            BlockTerminationSignals();
            const bool committed = tar.Commit(&error);
            UnblockTerminationSignals();
            if (!committed) {
                const std::string reason = "cannot write " + error.path + ": " + error.reason;
                console.Message("recconv: " + reason);
                // When the commit fails, every held member is reported as failed with its output
                // digest cleared, and the counts are moved from converted to failed.
                for (HeldLine& line : held) {
                    ConversionReport failed = line.report;
                    failed.outputSha256.clear();
                    report(line.job, failed, "failed", line.warning, reason);
                }
                session.failures.fetch_add(static_cast<int>(held.size()));
                filesConverted.fetch_sub(held.size());
                if (IsWorthRetrying(error.kind))
                    session.retry.store(true);
                held.clear();
            }
        }
        // After a successful commit the held lines are reported as converted; after a failure the
        // list has been cleared, so this loop does nothing.
        for (const HeldLine& line : held)
            report(line.job, line.report, "converted", line.warning, {});
    }
    // The summary appears only when there were at least two recordings, counting listing failures.
    if (!options.quiet && count + static_cast<std::size_t>(session.listingFailures) > 1) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - session.started()).count();
        char hours[32];
        // Hours of audio are samples divided by kSampleRate and then by 3600; e.g. two hours'
        // worth of samples prints "2.00".
        std::snprintf(hours, sizeof hours, "%.2f", static_cast<double>(samplesConverted.load()) / kSampleRate / 3600);
        console.Message("recconv: " + std::to_string(filesConverted.load()) + " converted, " +
                        std::to_string(filesSkipped.load()) + " skipped, " + std::to_string(session.failures.load()) +
                        " failed; " + hours + " hours of audio in " + FormatDuration(elapsed));
    }
    return session.ExitStatus();
}

// Runs without a session: there is no report, and errors go straight to standard error.
int ListTarMembers(const Options& options) {
    const auto members = ListTar(*options.tarList);
    if (!members) {
        std::fprintf(stderr, "recconv: %s: %s\n", members.error().path.c_str(), members.error().reason.c_str());
        return IsWorthRetrying(members.error().kind) ? kExitRetry : kExitFailed;
    }
    std::string text = options.json ? "[" : "";
    bool first = true;
    for (const TarMember& m : *members) {
        if (options.json) {
            std::string line = TarIndexLine(m);
            // Drops the index line's last character before it is placed in the array.
            line.pop_back();
            text += (first ? "\n  " : ",\n  ") + line;
        } else {
            text += OneLine(m.name) + "\n";
        }
        first = false;
    }
    // Gives "[]\n" for no members and "[\n  a,\n  b\n]\n" for two.
    if (options.json)
        text += members->empty() ? "]\n" : "\n]\n";
    if (!WriteStandardOutput(text)) {
        std::fprintf(stderr, "recconv: standard output: %s\n", ErrnoText(errno).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int ExtractTarMembers(const Options& options) {
    // Each member problem is reported through the callback; the result only tells whether
    // everything succeeded.
    const bool ok = ExtractTar(*options.tarExtract, options.inputs, options.outputFolder,
                               options.outputFile.value_or(""), [&](const std::string& name, const std::string& why) {
                                   std::fprintf(stderr, "recconv: %s: %s\n", name.c_str(), why.c_str());
                               });
    return ok ? kExitOk : kExitFailed;
}

// The tar modes are checked first and need no session; after those, --marks takes precedence over
// --info, and converting is the default.
int Run(const Options& options) {
    if (options.tarList)
        return ListTarMembers(options);
    if (options.tarExtract)
        return ExtractTarMembers(options);
    RunSession session(options);
    // The sink stays installed for the whole mode and is removed on every return path.
    const VerboseLog log(options.verbose, session.console());
    if (const auto ended = session.Plan())
        return *ended;
    if (options.marks)
        return ListMarks(session);
    if (options.info)
        return InspectRecordings(session);
    return ConvertRecordings(session);
}

}  // namespace recplay
