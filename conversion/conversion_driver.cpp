#include "conversion/conversion_driver.h"

#include <algorithm>
#include <optional>

#include "analysis/analysis_thread.h"

namespace recplay {

namespace {

// Hands decoded samples on to the writer in pieces and tells the caller after each.
class PieceSink final : public PcmSink {
public:
    PieceSink(AudioWriter& writer, const DriveHooks& hooks, AnalysisThread* analysis)
        : writer_(writer), hooks_(hooks), analysis_(analysis) {}

    bool WriteSamples(std::span<const std::int16_t> samples) override {
        if (analysis_ != nullptr)
            analysis_->Feed(samples);
        while (!samples.empty()) {
            const std::size_t n =
                hooks_.pieceSamples == 0 ? samples.size() : std::min(samples.size(), hooks_.pieceSamples);
            if (!writer_.WriteSamples(samples.first(n))) {
                writerFailed_ = true;
                return false;
            }
            written_ += n;
            samples = samples.subspan(n);
            if (hooks_.afterPiece && !hooks_.afterPiece(written_)) {
                stopped_ = true;
                return false;
            }
        }
        return true;
    }
    const FileError* LastError() const override { return writer_.LastError(); }
    bool WriterFailed() const { return writerFailed_; }
    bool Stopped() const { return stopped_; }

private:
    AudioWriter& writer_;
    const DriveHooks& hooks_;
    AnalysisThread* analysis_;
    std::uint64_t written_ = 0;
    bool writerFailed_ = false;
    bool stopped_ = false;
};

}  // namespace

std::string ChangedSizeReason(std::uint64_t expectedSamples, std::uint64_t decodedSamples) {
    return "the recording changed size while it was converted (" + std::to_string(expectedSamples) +
           " samples when it began, " + std::to_string(decodedSamples) + " at its end); not converted";
}

DriveResult DriveConversion(InputFile& input, RecordingFormat format, AudioWriter& writer, const DriveHooks& hooks) {
    DriveResult r;
    r.expectedSamples = SamplesForSourceBytes(format, input.Size().value_or(0));
    if (!writer.Begin(r.expectedSamples, &r.error)) {
        r.refusedAtBegin = true;
        return r;
    }
    // Measured beside the decoding rather than in turn with it; a failed conversion leaves it unfinished.
    std::optional<AnalysisThread> analysis;
    if (hooks.analysis != nullptr)
        analysis.emplace(*hooks.analysis);
    PieceSink sink(writer, hooks, analysis ? &*analysis : nullptr);
    if (!DecodeRecording(input, format, sink, &r.stats, &r.error)) {
        r.stopped = sink.Stopped();
        r.outputFailed = sink.WriterFailed();
        if (r.stopped)
            r.error = FileError{input.Path(), "cancelled", 0, FileErrorKind::Cancelled};
        else if (r.outputFailed && writer.LastError() != nullptr)
            r.error = *writer.LastError();  // the writer's own words, not "write failed: ..."
        return r;
    }
    if (analysis)
        analysis->Finish();
    // The same on a file as on a pipe: a recording that grew or shrank meanwhile is not (or no
    // longer) the one whose length the output announced.
    if (r.stats.samples != r.expectedSamples) {
        r.changedSize = true;
        r.error =
            FileError{input.Path(), ChangedSizeReason(r.expectedSamples, r.stats.samples), 0, FileErrorKind::Changed};
        return r;
    }
    if (!writer.Finish(&r.error)) {
        r.outputFailed = true;
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace recplay
