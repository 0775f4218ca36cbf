// What --info prints: a line of text or a JSON object per recording, and the whole output.
#pragma once

#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"

namespace recplay {

// "PATH: gsm, 800 samples, 0.100 s, wrong signature in 1 of 5 records, 3 trailing bytes ignored"
// and a line break; empty for a recording that failed (its error is told on standard error).
std::string InspectionLine(const std::string& path, const InspectionReport& report);

// {"path": ..., "decoder": ..., then "error" or the figures}, on one line.
std::string InspectionJson(const std::string& path, const InspectionReport& report);

// The analysis as JSON members, without braces: "speechSeconds": 12.340, "silenceShare": 0.412,
// "longestSilenceSeconds": 8.000, "noSpeech": false, "integratedLufs": -23.1 (or null),
// "truePeakDbtp": -3.2 (or null).
std::string AnalysisJsonMembers(const AnalysisSummary& analysis);

// {"path": ..., "decoder": ... (for a recording's name), "error": ...} for a problem found while
// listing: a recording that is not a regular file or a dangling link, a loop, an unreadable folder.
std::string ProblemJson(const PlanProblem& problem);

// Everything --info writes to standard output for these jobs and their reports (in order): the
// lines, or one JSON array with an object a line, which also holds the problems found while
// listing, where the walk found them (as a recording given by name that fails is there too).
std::string InspectionOutput(const std::vector<BatchJob>& jobs, const std::vector<InspectionReport>& reports, bool json,
                             const std::vector<PlanProblem>& problems = {});

}  // namespace recplay
