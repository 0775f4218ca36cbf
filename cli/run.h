// A recconv run once its arguments are parsed: plan, then one mode (list the marks, inspect, or
// convert), report, exit status.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "cli/batch.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report_file.h"
#include "cli/skip_done.h"

namespace recplay {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Worth another try: an output or the report could not be written for a passing reason (a full
// disk or quota, an I/O error, a busy resource), or a recording changed while it was read. Takes
// precedence over kExitFailed.
inline constexpr int kExitRetry = 3;

// What every mode of a run shares: the options, standard error, the report, the jobs of this
// shard and the failures so far. Its methods may be called from any worker thread.
class RunSession {
public:
    explicit RunSession(const Options& options);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Opens the report, reads the list, plans the jobs and tells the problems found while listing
    // (those of this shard); an exit status when the run cannot go on.
    std::optional<int> Plan();

    const Options& options() const { return options_; }
    Console& console() { return console_; }
    const BatchPlan& plan() const { return plan_; }
    const DoneIndex& done() const { return done_; }
    std::chrono::steady_clock::time_point started() const { return started_; }

    // A recording (or standard output) that failed: told on standard error and in the report.
    void Failure(const std::string& path, const std::string& reason);
    // A note about a path, unless --quiet.
    void Notice(const std::string& path, const std::string& reason);
    void AddToReport(const ReportEntry& entry);
    // A report write that failed (once told); another try may cure it when its kind says so.
    void ReportFailed(const FileError& error);
    // Flushes the report when its time has come (on the ticking thread).
    void SyncReportIfDue();

    std::atomic<int> failures{0};
    std::atomic<bool> retry{false};  // a failure worth another try happened
    int listingFailures = 0;         // of `failures`, the problems found while listing
    unsigned threads = 1;            // workers for the jobs

    // The exit status for what happened: retry wins over failure; syncs the report first.
    int ExitStatus();

private:
    const Options& options_;
    Console console_;
    std::chrono::steady_clock::time_point started_;
    ReportFile reportFile_;
    std::atomic<bool> reportBroken_{false};
    std::atomic<bool> reportFailureTold_{false};
    BatchPlan plan_;
    DoneIndex done_;
};

// Does what `options` ask; returns the exit status. Failures are told on standard error; with
// Options::verbose the conversion's and the marks' log goes there too.
int Run(const Options& options);

// The modes, each on a planned session; each returns the exit status.
// --marks: the reviewer's marks of each recording on standard output, as CSV or JSON.
int ListMarks(RunSession& session);
// --info: each recording's decoding, content and analysis on standard output.
int InspectRecordings(RunSession& session);
// Converting every recording to its output, with a progress bar and a summary.
int ConvertRecordings(RunSession& session);
// --tar-list: the members of a tar file recconv wrote, one a line (or its index's lines with --json).
int ListTarMembers(const Options& options);
// --tar-extract: members of such a tar file written out.
int ExtractTarMembers(const Options& options);

}  // namespace recplay
