/*
 * Decides which inspected calls match a filter and renders them. PickCalls builds each call's
 * facts from its inspection report and, when a marks database exists, from its reviewed state,
 * mark count and notes, then asks the filter; PickedOutput takes that vector back to print the
 * picked calls as the JSON report or as input paths. Both index jobs, reports and picked in step.
 */
#include "cli/where.h"

#include "analysis/measure_recording.h"
#include "cli/report.h"
#include "decode/wav.h"
#include "marks/marks_store.h"
#include "platform/paths.h"

namespace recplay {

std::vector<bool> PickCalls(const CallFilter& filter, const std::vector<BatchJob>& jobs,
                            const std::vector<InspectionReport>& reports, const std::string& database) {
    // Read only: picking calls never creates or changes the database. Without one, no call was
    // reviewed or marked.
    MarksStore store;
    if (!database.empty() && PathExists(database))
        store.Open(database, true);
    std::vector<bool> picked(jobs.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const InspectionReport& report = reports[i];
        // A failed inspection has no figures, so that call stays unpicked.
        if (!report.ok)
            continue;
        const AnalysisSummary& analysis = report.analysis;
        CallFacts facts;
        const std::string name(FileNameOf(jobs[i].input));
        facts.name = name;
        facts.figures =
            CallFigures::FromSamples(analysis.samples, analysis.speechSamples, analysis.longestSilenceSamples,
                                     analysis.integratedLufs, static_cast<int>(kSampleRate));
        std::string notes;
        // Standard input has no file to identify, so it is matched as unreviewed, unmarked and
        // without notes.
        if (store.IsOpen() && !jobs[i].standardInput) {
            FileError error;
            if (const std::optional<RecordingIdentity> identity = IdentifyRecording(jobs[i].input, &error)) {
                // A one-item span, so front() is this recording's state.
                const std::vector<RecordingState> states = store.States({&*identity, 1}, kFiguresAnalysisVersion);
                if (!states.empty()) {
                    facts.reviewed = states.front().reviewed.has_value();
                    facts.markCount = states.front().markCount;
                }
                // Notes are read only when the filter uses them.
                if (filter.NeedsNotes()) {
                    std::vector<std::string> found = store.NotesOf({&*identity, 1});
                    if (!found.empty())
                        notes = std::move(found.front());
                }
            }
        }
        facts.notes = notes;
        picked[i] = filter.Matches(facts);
    }
    return picked;
}

std::string PickedOutput(const std::vector<BatchJob>& jobs, const std::vector<InspectionReport>& reports,
                         const std::vector<bool>& picked, bool json) {
    if (json) {
        // Picked jobs and reports are copied in the same order so InspectionOutput still pairs
        // them.
        std::vector<BatchJob> keptJobs;
        std::vector<InspectionReport> keptReports;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (picked[i]) {
                keptJobs.push_back(jobs[i]);
                keptReports.push_back(reports[i]);
            }
        }
        return InspectionOutput(keptJobs, keptReports, true);
    }
    std::string text;
    // One path per line; nothing picked gives an empty string.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (picked[i])
            text += jobs[i].input + "\n";
    return text;
}

}  // namespace recplay
