/*
 * Measures speech segments, loudness and true peak over a recording as its samples are fed in
 * order, and lets other threads read the results. Feed passes each batch to the speech detector,
 * the true-peak meter and the libebur128 state, and refreshes the running loudness every
 * kLoudnessEverySamples samples. The detector calls Found for each finished segment. Finish
 * flushes the detector and fixes the summary. The mutex guards what readers take: segments,
 * running loudness, summary and the finished flag.
 */
#include "decode/recording_analysis.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decode/wav.h"

namespace recplay {

// The loudness meter, behind a pointer so that its library stays out of the header.
struct RecordingAnalysis::Loudness {
    // Histogram mode: the same integrated loudness to 0.1 LU in fixed memory, whatever the length.
    // The true peak is our own (decode/true_peak.h): libebur128's oversampled every sample and cost
    // three times as much as all the rest of the analysis.
    ebur128_state* state = ebur128_init(1, kSampleRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    ~Loudness() { ebur128_destroy(&state); }
};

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
    // With no samples the share is 0 rather than a division by zero; 8000 samples with 6000 of
    // speech give 0.25.
    return samples == 0 ? 0.0 : static_cast<double>(samples - speechSamples) / static_cast<double>(samples);
}

RecordingAnalysis::RecordingAnalysis()
    : activity_([this](const SpeechSegment& segment) { Found(segment); }), loudness_(std::make_unique<Loudness>()) {}

RecordingAnalysis::~RecordingAnalysis() = default;

void RecordingAnalysis::Feed(std::span<const std::int16_t> samples) {
    activity_.Feed(samples);
    truePeak_.Feed(samples);
    // When ebur128_init returned null, loudness is left out and both loudness results stay empty.
    if (loudness_->state != nullptr && !samples.empty())
        ebur128_add_frames_short(loudness_->state, samples.data(), samples.size());
    samples_ += static_cast<std::int64_t>(samples.size());
    // The histogram makes this a walk over a thousand bins, so every few seconds costs nothing
    // beside the K-weighting of every sample.
    if (samples_ >= loudnessDueAt_ && loudness_->state != nullptr) {
        // The next refresh is counted from this batch's end, not on fixed multiples, since batches
        // can overshoot the due point.
        loudnessDueAt_ = samples_ + kLoudnessEverySamples;
        double lufs = -HUGE_VAL;
        std::optional<double> now;
        // A non-finite result, as from too little audio, leaves the value empty.
        if (ebur128_loudness_global(loudness_->state, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs))
            now = lufs;
        const std::lock_guard lock(mutex_);
        loudnessSoFar_ = now;
    }
}

void RecordingAnalysis::Found(const SpeechSegment& segment) {
    // The gap before a segment runs from the previous segment's end; these tallies are read back
    // only in Finish, so only the list needs the lock.
    speechSamples_ += segment.endSample - segment.beginSample;
    longestGap_ = std::max(longestGap_, segment.beginSample - lastSpeechEnd_);
    lastSpeechEnd_ = segment.endSample;
    const std::lock_guard lock(mutex_);
    segments_.push_back(segment);
}

void RecordingAnalysis::Finish() {
    activity_.Finish();
    AnalysisSummary summary;
    summary.samples = samples_;
    summary.speechSamples = speechSamples_;
    // The silence after the last segment counts too: 80000 samples with speech ending at 50000 and
    // no longer gap give 30000 samples, 3.75 s.
    summary.longestSilenceSamples = std::max(longestGap_, samples_ - lastSpeechEnd_);
    if (loudness_->state != nullptr) {
        double lufs = -HUGE_VAL;
        if (ebur128_loudness_global(loudness_->state, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs))
            summary.integratedLufs = lufs;
    }
    // A zero peak, as in all silence, leaves the true peak unset because log10(0) is minus
    // infinity; a peak of 0.5 gives about -6.0 dBTP.
    if (const double peak = truePeak_.Peak(); peak > 0)
        summary.truePeakDbtp = 20 * std::log10(peak);
    const std::lock_guard lock(mutex_);
    summary_ = summary;
    // The final loudness replaces the running one, so after Finish both readers give the same
    // value.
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
    // A reader passes how many segments it already holds and gets only the newer ones; an index at
    // or past the end gives none.
    if (from >= segments_.size())
        return {};
    return {segments_.begin() + static_cast<std::ptrdiff_t>(from), segments_.end()};
}

bool RecordingAnalysis::Finished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
}

std::string DescribeAnalysis(const AnalysisSummary& s) {
    char text[160];
    std::string out;
    if (s.NoSpeech()) {
        out = "no speech";
    } else {
        // Gives, for example, "12.5 s speech, 40 % silence, longest silence 3.2 s", to which
        // loudness and peak are appended when known.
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
