/*
 * Builds what --info writes: a text line or a JSON object for each inspected recording, and JSON
 * objects for the problems met while listing. InspectionOutput chooses between the two forms. In
 * JSON it merges jobs and problems into one array by their sequence numbers, and each recording
 * that was read gets its figures from AnalysisJsonMembers. Paths pass through OneLine for text and
 * through JsonString for JSON, with a hex copy of the bytes added when JsonString had to replace
 * some.
 */
#include "cli/report.h"

#include <cstdio>

#include "cli/json_text.h"
#include "cli/progress.h"
#include "decode/duration_text.h"
#include "platform/paths.h"

namespace recplay {

std::string InspectionLine(const std::string& path, const InspectionReport& r) {
    // A failed recording gives no line, so the text output holds only recordings that were read.
    if (!r.ok)
        return {};
    std::string text = OneLine(path) + ": " + LayoutOf(r.format).name + ", " + std::to_string(r.stats.samples) +
                       " samples, " + SecondsText(r.stats.samples) + " s";
    if (r.format == RecordingFormat::Gsm)
        text += ", wrong signature in " + std::to_string(r.stats.gsmRecordsWithoutSignature) + " of " +
                std::to_string(r.stats.pieces) + " records";
    if (r.stats.ignoredTrailingBytes > 0)
        text += ", " + std::to_string(r.stats.ignoredTrailingBytes) + " trailing bytes ignored";
    if (r.stats.samples == 0)
        text += ", no audio";
    if (!r.content.empty())
        text += ", " + r.content;
    // The analysis is described only when there is audio to analyse.
    if (r.stats.samples > 0)
        text += ", " + DescribeAnalysis(r.analysis);
    return text + "\n";
}

std::string InspectionJson(const std::string& path, const InspectionReport& r) {
    bool replaced = false;
    std::string text = "{\"path\": " + JsonString(path, &replaced);
    // JsonString reports through `replaced` that the path's bytes could not be kept as they are;
    // pathHex then carries them exactly.
    if (replaced)
        text += ", \"pathHex\": \"" + HexBytes(path) + "\"";
    text += ", \"decoder\": \"" + std::string(LayoutOf(r.format).name) + "\"";
    if (!r.ok) {
        text += ", \"error\": " + JsonString(r.error.reason);
    } else {
        text += ", \"samples\": " + std::to_string(r.stats.samples);
        text += ", \"seconds\": " + SecondsText(r.stats.samples);
        text += ", \"ignoredTrailingBytes\": " + std::to_string(r.stats.ignoredTrailingBytes);
        if (r.format == RecordingFormat::Gsm) {
            text += ", \"records\": " + std::to_string(r.stats.pieces);
            text += ", \"recordsWithWrongSignature\": " + std::to_string(r.stats.gsmRecordsWithoutSignature);
        }
        text += ", \"content\": " + (r.content.empty() ? std::string("null") : JsonString(r.content));
        text += ", " + AnalysisJsonMembers(r.analysis);
    }
    return text + "}";
}

std::string AnalysisJsonMembers(const AnalysisSummary& a) {
    // Each figure goes through a 32-byte buffer with the given printf format, so 12.34 with "%.3f"
    // gives 12.340.
    const auto number = [](double value, const char* format) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    const auto optional = [&](const std::optional<double>& value) {
        return value ? number(*value, "%.1f") : std::string("null");
    };
    return "\"speechSeconds\": " + number(a.SpeechSeconds(), "%.3f") +
           ", \"silenceShare\": " + number(a.SilenceShare(), "%.3f") +
           ", \"longestSilenceSeconds\": " + number(a.LongestSilenceSeconds(), "%.3f") +
           ", \"noSpeech\": " + (a.NoSpeech() ? "true" : "false") +
           ", \"integratedLufs\": " + optional(a.integratedLufs) + ", \"truePeakDbtp\": " + optional(a.truePeakDbtp);
}

std::string ProblemJson(const PlanProblem& problem) {
    bool replaced = false;
    std::string text = "{\"path\": " + JsonString(problem.path, &replaced);
    if (replaced)
        text += ", \"pathHex\": \"" + HexBytes(problem.path) + "\"";
    // The decoder is named only when IsRecordingName accepts the file name.
    if (IsRecordingName(FileNameOf(problem.path)))
        text += ", \"decoder\": \"" + std::string(LayoutOf(FormatForPath(problem.path)).name) + "\"";
    return text + ", \"error\": " + JsonString(problem.reason) + "}";
}

std::string InspectionOutput(const std::vector<BatchJob>& jobs, const std::vector<InspectionReport>& reports, bool json,
                             const std::vector<PlanProblem>& problems) {
    if (!json) {
        std::string text;
        // Text mode pairs reports[i] with jobs[i] and leaves the problems out.
        for (std::size_t i = 0; i < reports.size(); ++i)
            text += InspectionLine(jobs[i].input, reports[i]);
        return text;
    }
    std::string text = "[";
    std::size_t job = 0, problem = 0;
    bool first = true;
    // Merges the two lists by sequence, with the job first on equal numbers: jobs 1 and 3 and
    // problem 2 give job 1, problem 2, job 3.
    while (job < reports.size() || problem < problems.size()) {
        const bool takeProblem =
            problem < problems.size() && (job >= reports.size() || problems[problem].sequence < jobs[job].sequence);
        text += first ? "\n  " : ",\n  ";
        first = false;
        if (takeProblem) {
            text += ProblemJson(problems[problem++]);
        } else {
            text += InspectionJson(jobs[job].input, reports[job]);
            ++job;
        }
    }
    // With no objects at all the array is "[]".
    text += first ? "]\n" : "\n]\n";
    return text;
}

}  // namespace recplay
