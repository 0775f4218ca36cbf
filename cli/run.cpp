#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/manifest.h"
#include "cli/marks_export.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/report_file.h"
#include "cli/signals.h"
#include "decode/wav.h"
#include "platform/paths.h"

namespace recplay {

namespace {

// Runs `work(jobIndex, slot)` for every job on `threads` workers; the calling thread calls `tick`
// every 200 ms (the progress bar, the report's flush) and takes the termination signals.
template <typename Work, typename Tick>
void RunParallel(std::size_t jobCount, unsigned threads, Work work, Tick tick) {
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
            finished.wait_for(lock, std::chrono::milliseconds(200));
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    for (std::thread& worker : workers)
        worker.join();
}

}  // namespace

int Run(const Options& options) {
    Console console;
    const auto started = std::chrono::steady_clock::now();
    ReportFile reportFile;
    std::atomic<bool> retry{false};  // a failure worth another try happened
    FileError reportError;
    if (!options.reportPath.empty() && !reportFile.Open(options.reportPath, &reportError)) {
        console.Message("recconv: cannot write the report " + reportError.path + ": " + reportError.reason);
        return IsWorthRetrying(reportError.kind) ? kExitRetry : kExitFailed;
    }
    SetReportDescriptor(reportFile.Descriptor());
    std::atomic<bool> reportBroken{false};
    std::once_flag reportFailed;
    const auto addFailure = [&](const FileError& error) {
        (IsWorthRetrying(error.kind) ? retry : reportBroken).store(true);
        std::call_once(reportFailed, [&] {
            console.Message("recconv: cannot write the report " + error.path + ": " + error.reason);
        });
    };
    const auto addToReport = [&](const ReportEntry& entry) {
        FileError error;
        if (!reportFile.IsOpen() || reportFile.Append(entry, &error))
            return;
        addFailure(error);
    };
    const char* toName = InfoOf(options.to).name;
    const ProblemReporter notice = [&](const std::string& path, const std::string& reason) {
        if (!options.quiet)
            console.Message("recconv: " + path + ": " + reason);
    };

    std::vector<std::string> inputs = options.inputs;
    if (options.filesFrom) {
        FileError error;
        if (!ReadManifest(*options.filesFrom, options.nulSeparated, &inputs, &error)) {
            console.Message("recconv: cannot read the list " + error.path + ": " + error.reason);
            return kExitUsage;
        }
    }
    OutputRule rule;
    rule.outputFile = options.outputFile.value_or("");
    rule.outputFolder = options.outputFolder;
    rule.inspectOnly = options.info || options.marks;
    rule.format = options.to;
    rule.mirrorGivenPaths = options.filesFrom.has_value();
    if (options.filesFrom && inputs.empty())
        notice(*options.filesFrom == "-" ? "standard input" : *options.filesFrom, "lists no recording");
    BatchPlan plan = PlanBatch(inputs, rule, notice);
    // A problem found while listing belongs to the shard of its path, as a recording does: one
    // worker tells it, counts it and fails for it.
    const auto mine = [&](const std::string& shardKey) {
        return !options.shard || ShardOf(shardKey, options.shard->count) == options.shard->index;
    };
    std::erase_if(plan.jobs, [&](const BatchJob& job) { return !mine(job.shardKey); });
    std::erase_if(plan.problems, [&](const PlanProblem& problem) { return !mine(problem.shardKey); });
    const ProblemReporter report = [&](const std::string& path, const std::string& reason) {
        console.Message("recconv: " + path + ": " + reason);
        addToReport({path, "", toName, 0, "failed", reason});
    };
    for (const PlanProblem& problem : plan.problems)
        report(problem.path, problem.reason);
    const int listingFailures = static_cast<int>(plan.problems.size());
    std::atomic<int> failures{listingFailures};
    const std::size_t count = plan.jobs.size();

    unsigned threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, kMaxParallelConversions);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));

    if (options.marks) {
        // Read only: an export never creates or changes the database, and without one there are no marks.
        MarksStore store;
        const std::string database = DefaultMarksDatabase();
        if (!database.empty() && PathExists(database) && !store.Open(database, true)) {
            console.Message("recconv: cannot read the marks: " + store.LastError());
            return kExitFailed;
        }
        std::vector<RecordingMarks> found;
        for (const BatchJob& job : plan.jobs) {
            FileError error;
            const auto identity = IdentifyRecording(job.input, &error);
            if (!identity) {
                report(job.input, error.reason);
                failures.fetch_add(1);
                continue;
            }
            RecordingMarks marks{job.input, store.Marks(*identity)};
            if (!store.LastError().empty()) {
                console.Message("recconv: cannot read the marks: " + store.LastError());
                return kExitFailed;
            }
            found.push_back(std::move(marks));
        }
        const std::string text = options.json ? MarksJson(found) : MarksCsv(found);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            report("standard output", ErrnoText(errno));
            return kExitFailed;
        }
        return failures.load() > 0 ? kExitFailed : kExitOk;
    }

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
            [] {});

        const std::string text = InspectionOutput(plan.jobs, results, options.json);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            report("standard output", ErrnoText(errno));
            return kExitFailed;
        }
        return failures.load() > 0 ? kExitFailed : kExitOk;
    }

    ConversionOptions conversion;
    conversion.format = options.format;
    conversion.to = options.to;
    conversion.skipExisting = options.skipExisting;
    conversion.strict = options.strict;
    conversion.analyse = options.analyse;
    conversion.outputIsSingleFile = options.outputFile.has_value();
    conversion.createFolders = !options.outputFolder.empty();

    std::uint64_t totalBytes = 0;
    for (const BatchJob& job : plan.jobs)
        totalBytes += job.sizeBytes;
    std::atomic<std::uint64_t> bytesDone{0}, bytesSkipped{0}, samplesConverted{0};
    std::atomic<std::size_t> filesDone{0}, filesSkipped{0}, filesConverted{0};
    const bool showBar = !options.quiet && ::isatty(STDERR_FILENO) && count > 0;
    const ProgressBar bar(count, totalBytes);
    console.SetBarShown(showBar);

    RunParallel(
        count, threads,
        [&](std::size_t i, int slot) {
            const BatchJob& job = plan.jobs[i];
            const ConversionReport r = ConvertOne(job, conversion, slot, &bytesDone);
            const char* status = "converted";
            if (!r.warning.empty())
                console.Message("recconv: " + job.input + ": warning: " + r.warning);
            if (!r.note.empty() && !options.quiet)
                console.Message("recconv: " + job.input + ": " + r.note);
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
                    failures.fetch_add(1);
                    if (r.retryable)
                        retry.store(true);
                    filesDone.fetch_add(1);
                    break;
            }
            const std::string warning = r.warning.empty() ? r.note
                                        : r.note.empty()  ? r.warning
                                                          : r.warning + "; " + r.note;
            addToReport({job.input,
                         job.output == "-" ? std::string_view("standard output") : job.output,
                         toName,
                         r.samples,
                         status,
                         r.error.reason,
                         warning,
                         {},
                         r.analysis ? &*r.analysis : nullptr});
        },
        [&] {
            FileError error;
            if (!reportFile.SyncIfDue(&error))
                addFailure(error);
            if (!showBar)
                return;
            const ProgressCounts counts{filesDone.load(), bytesDone.load(), filesSkipped.load(), bytesSkipped.load()};
            console.DrawBar(bar.Render(counts, TerminalColumns(STDERR_FILENO)));
        });
    console.ClearBar();
    if (!options.quiet && count + static_cast<std::size_t>(listingFailures) > 1) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char hours[32];
        std::snprintf(hours, sizeof hours, "%.2f", static_cast<double>(samplesConverted.load()) / kSampleRate / 3600);
        console.Message("recconv: " + std::to_string(filesConverted.load()) + " converted, " +
                        std::to_string(filesSkipped.load()) + " skipped, " + std::to_string(failures.load()) +
                        " failed; " + hours + " hours of audio in " + FormatDuration(elapsed));
    }
    FileError syncError;
    if (reportFile.IsOpen() && !reportFile.Sync(&syncError))
        addFailure(syncError);
    if (retry.load())
        return kExitRetry;
    return failures.load() > 0 || reportBroken.load() ? kExitFailed : kExitOk;
}

}  // namespace recplay
