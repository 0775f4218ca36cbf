/*
 * Measures a recording by decoding it through an AnalysingSink whose samples go on to a sink that
 * drops them, so the RecordingAnalysis is all that sees them. The analysis is finished and
 * summarised even when decoding fails.
 */
#include "analysis/measure_recording.h"

namespace recplay {
namespace {

class DiscardSink final : public PcmSink {
public:
    bool WriteSamples(std::span<const std::int16_t>) override { return true; }
};

}  // namespace

bool MeasureRecording(InputFile& input, RecordingFormat format, AnalysisSummary* summary, DecodeStats* stats,
                      FileError* error) {
    DiscardSink discard;
    RecordingAnalysis analysis;
    AnalysingSink sink(discard, analysis);
    const bool ok = DecodeRecording(input, format, sink, stats, error);
    analysis.Finish();
    *summary = analysis.Summary();
    return ok;
}

// Any failure, in opening or in decoding, gives none, and the partial summary MeasureRecording
// filled is dropped.
std::optional<AnalysisSummary> MeasureRecordingFile(const std::string& path, FileError* error) {
    InputFile input;
    if (!input.Open(path, error))
        return std::nullopt;
    AnalysisSummary summary;
    DecodeStats stats;
    if (!MeasureRecording(input, FormatForPath(path), &summary, &stats, error))
        return std::nullopt;
    return summary;
}

}  // namespace recplay
