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
#include "cli/progress.h"
#include "cli/report.h"

namespace recplay {

namespace {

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

}  // namespace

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

        const std::string text = InspectionOutput(plan.jobs, results, options.json);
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

}  // namespace recplay
