/*
 * Measures a decoded recording in one pass. Each piece fed goes to the speech detector, the
 * true-peak meter and the loudness meter. It is also cut into stretches of SoundShape::kStretch
 * samples, which are gathered into windows of kNoiseWindowSamples and then judged as noise or not.
 * Speech segments come back through the detector's callback into Found, which keeps the speech and
 * gap totals. Feed and Finish run on one thread, and what other threads read is copied under
 * mutex_. Finish comes after the last Feed; it flushes the detector and the last window and fixes
 * the summary.
 */
#include "analysis/recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decode/wav.h"

namespace recplay {

double AnalysisSummary::Seconds() const {
    return static_cast<double>(samples) / kSampleRate;
}
double AnalysisSummary::SpeechSeconds() const {
    return static_cast<double>(speechSamples) / kSampleRate;
}
double AnalysisSummary::LongestSilenceSeconds() const {
    return static_cast<double>(longestSilenceSamples) / kSampleRate;
}
double AnalysisSummary::SilenceShare() const {
    // Example: 80000 samples with 20000 of speech gives 60000 / 80000 = 0.75.
    return samples == 0 ? 0.0 : static_cast<double>(samples - speechSamples) / static_cast<double>(samples);
}

// The callback captures this, so the object must stay where it is; copying is deleted.
RecordingAnalysis::RecordingAnalysis() : activity_([this](const SpeechSegment& segment) { Found(segment); }) {}

RecordingAnalysis::~RecordingAnalysis() = default;

void RecordingAnalysis::Feed(std::span<const std::int16_t> samples) {
    activity_.Feed(samples);
    truePeak_.Feed(samples);
    loudness_.Feed(samples);
    for (std::span<const std::int16_t> rest = samples; !rest.empty();) {
        // Takes only the room left in the stretch. With a fill of 200 and a piece of 100, 56
        // samples complete and measure the stretch, and the other 44 begin the next one.
        const std::size_t take = std::min(rest.size(), stretch_.size() - stretchFill_);
        std::copy_n(rest.begin(), take, stretch_.begin() + static_cast<std::ptrdiff_t>(stretchFill_));
        stretchFill_ += take;
        rest = rest.subspan(take);
        if (stretchFill_ == stretch_.size())
            MeasureStretch();
    }
    samples_ += static_cast<std::int64_t>(samples.size());
    // A walk over the meter's histogram, every few seconds of audio: next to nothing. Due at the
    // meter's rounds, so that it needs no measuring of what has not yet made a round.
    if (samples_ >= loudnessDueAt_) {
        // Moves to the next multiple above samples_, so a piece that crosses several multiples is
        // measured only once. With samples_ at 2.5 rounds, the next measure is due at 3 rounds.
        loudnessDueAt_ = (samples_ / kLoudnessEverySamples + 1) * kLoudnessEverySamples;
        // Read outside the lock, since only the feeding thread touches loudness_.
        const std::optional<double> now = loudness_.IntegratedToLastRound();
        const std::lock_guard lock(mutex_);
        loudnessSoFar_ = now;
    }
}

void RecordingAnalysis::Found(const SpeechSegment& segment) {
    speechSamples_ += segment.endSample - segment.beginSample;
    // The gap runs from the end of the last speech to this segment's start; the first segment
    // measures from sample 0.
    longestGap_ = std::max(longestGap_, segment.beginSample - lastSpeechEnd_);
    lastSpeechEnd_ = segment.endSample;
    const std::lock_guard lock(mutex_);
    segments_.push_back(segment);
}

void RecordingAnalysis::MeasureStretch() {
    stretchFill_ = 0;
    windowEnergy_ += windowShape_.Measure(stretch_, beforeStretch_);
    // Kept so that the first step of the next stretch has the sample before it.
    beforeStretch_ = stretch_.back();
    // The window grows by whole stretches, so it meets 32 stretches exactly.
    windowFill_ += SoundShape::kStretch;
    if (windowFill_ == kNoiseWindowSamples)
        JudgeWindow();
}

// A second is noise when most of it is loud and what is loud is noise-like.
void RecordingAnalysis::JudgeWindow() {
    const std::uint64_t stretches = static_cast<std::uint64_t>(windowFill_) / SoundShape::kStretch;
    // More than half of the stretches must be loud: 17 of 32. A zero fill, when Finish finds
    // nothing pending, judges nothing.
    if (windowFill_ > 0 && windowShape_.LoudStretches() * 2 > stretches && windowShape_.NoiseLike()) {
        const double rms = std::sqrt(windowEnergy_ / static_cast<double>(windowFill_)) / 32768.0;
        const NoiseSpan second{windowBegin_, windowBegin_ + windowFill_, 20 * std::log10(rms)};
        const std::lock_guard lock(mutex_);
        // A second that continues the last span lengthens that span, which keeps its loudest
        // second's RMS.
        if (!noise_.empty() && noise_.back().endSample == second.beginSample) {
            noise_.back().endSample = second.endSample;
            noise_.back().rmsDbfs = std::max(noise_.back().rmsDbfs, second.rmsDbfs);
        } else {
            noise_.push_back(second);
        }
    }
    windowBegin_ += windowFill_;
    windowFill_ = 0;
    windowEnergy_ = 0;
    windowShape_ = SoundShape();
}

void RecordingAnalysis::Finish() {
    activity_.Finish();
    JudgeWindow();  // the last, shorter second (its last piece short of a stretch is not judged)
    AnalysisSummary summary;
    summary.samples = samples_;
    summary.speechSamples = speechSamples_;
    // Silence after the last speech counts too; with no speech, lastSpeechEnd_ is 0 and the whole
    // recording is one silence.
    summary.longestSilenceSamples = std::max(longestGap_, samples_ - lastSpeechEnd_);
    summary.integratedLufs = loudness_.Integrated();
    // A zero peak leaves truePeakDbtp empty rather than taking the log of zero.
    if (const double peak = truePeak_.Peak(); peak > 0)
        summary.truePeakDbtp = 20 * std::log10(peak);
    const std::lock_guard lock(mutex_);
    summary_ = summary;
    // From here on, LoudnessSoFar reports the final integrated value.
    loudnessSoFar_ = summary.integratedLufs;
    finished_ = true;
}

std::optional<double> RecordingAnalysis::LoudnessSoFar() const {
    const std::lock_guard lock(mutex_);
    return loudnessSoFar_;
}

AnalysisSummary RecordingAnalysis::Summary() const {
    const std::lock_guard lock(mutex_);
    return summary_;
}

std::vector<SpeechSegment> RecordingAnalysis::Segments() const {
    return SegmentsFrom(0);
}

std::vector<SpeechSegment> RecordingAnalysis::SegmentsFrom(std::size_t from) const {
    const std::lock_guard lock(mutex_);
    // An index at or past the end gives an empty list. The copy is taken under the lock, so a
    // reader gets a stable snapshot.
    if (from >= segments_.size())
        return {};
    return {segments_.begin() + static_cast<std::ptrdiff_t>(from), segments_.end()};
}

std::vector<NoiseSpan> RecordingAnalysis::NoiseFrom(std::size_t from) const {
    const std::lock_guard lock(mutex_);
    if (from >= noise_.size())
        return {};
    return {noise_.begin() + static_cast<std::ptrdiff_t>(from), noise_.end()};
}

bool RecordingAnalysis::Finished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
}

std::string DescribeAnalysis(const AnalysisSummary& s) {
    char text[160];
    std::string out;
    // With no speech, the speech and silence figures are left out.
    if (s.NoSpeech()) {
        out = "no speech";
    } else {
        std::snprintf(text, sizeof text, "%.1f s speech, %.0f %% silence, longest silence %.1f s", s.SpeechSeconds(),
                      100 * s.SilenceShare(), s.LongestSilenceSeconds());
        out = text;
    }
    if (s.integratedLufs) {
        std::snprintf(text, sizeof text, ", %.1f LUFS", *s.integratedLufs);
        out += text;
    }
    if (s.truePeakDbtp) {
        std::snprintf(text, sizeof text, ", %.1f dBTP", *s.truePeakDbtp);
        out += text;
    }
    return out;
}

}  // namespace recplay
