// What a call holds besides its samples, measured in the same pass that decodes it: where the
// talking is (speech segments), how loud it is (integrated loudness and true peak, EBU R128), and
// where it is loud noise rather than a sound (noise spans, for the player's level guard).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/loudness_meter.h"
#include "analysis/sound_shape.h"
#include "analysis/speech_activity.h"
#include "analysis/true_peak.h"
#include "decode/pcm_sink.h"

namespace recplay {

struct AnalysisSummary {
    std::int64_t samples = 0;
    std::int64_t speechSamples = 0;
    std::int64_t longestSilenceSamples = 0;  // the longest stretch outside speech, ends included
    std::optional<double> integratedLufs;    // none for a recording without anything loud enough to gate in
    std::optional<double> truePeakDbtp;      // none for digital silence
    bool NoSpeech() const { return speechSamples == 0; }
    double Seconds() const;
    double SpeechSeconds() const;
    double LongestSilenceSeconds() const;
    // Silence's share of the recording, 0..1; 0 for an empty one.
    double SilenceShare() const;
};

// Samples [beginSample, endSample) of a recording that are loud noise (sound_shape.h), judged a
// second at a time: each second whose loud stretches are most of it and noise-like. Seconds next to
// each other are one span.
struct NoiseSpan {
    std::int64_t beginSample = 0;
    std::int64_t endSample = 0;
    double rmsDbfs = 0;  // the RMS of its loudest second
    friend bool operator==(const NoiseSpan&, const NoiseSpan&) = default;
};

// Fed the decoded samples in order, from one thread; the segments found so far can be read from any
// thread meanwhile. Memory: a fixed amount plus one entry per speech segment.
class RecordingAnalysis {
public:
    RecordingAnalysis();
    ~RecordingAnalysis();
    RecordingAnalysis(const RecordingAnalysis&) = delete;
    RecordingAnalysis& operator=(const RecordingAnalysis&) = delete;

    void Feed(std::span<const std::int16_t> samples);
    // The recording ended; Summary() is final from here on.
    void Finish();

    AnalysisSummary Summary() const;
    // Every segment found so far, in order. Segments near the decoded end are reported a second or
    // so after their samples.
    std::vector<SpeechSegment> Segments() const;
    // Segments from index `from` on, to follow a growing list cheaply.
    std::vector<SpeechSegment> SegmentsFrom(std::size_t from) const;
    // Noise spans found so far, from index `from` on; the last may still grow. A second is judged
    // once it has been fed whole (the last, shorter one when the recording ends).
    std::vector<NoiseSpan> NoiseFrom(std::size_t from) const;
    static constexpr std::int64_t kNoiseWindowSamples = 32 * SoundShape::kStretch;  // 1.02 s
    bool Finished() const;
    // The integrated loudness of what was fed so far, for a player that needs a gain before the
    // recording is decoded to its end: that of the samples up to the last multiple of
    // kLoudnessEverySamples, then the final value once finished. None while nothing loud enough to
    // gate in has come.
    std::optional<double> LoudnessSoFar() const;
    static constexpr std::int64_t kLoudnessEverySamples = LoudnessMeter::kRoundSamples;  // 3.2 s

private:
    void Found(const SpeechSegment& segment);
    void MeasureStretch();
    void JudgeWindow();

    SpeechActivity activity_;
    TruePeak truePeak_;
    LoudnessMeter loudness_;
    std::int64_t samples_ = 0;
    std::int64_t speechSamples_ = 0;
    std::int64_t longestGap_ = 0;
    std::int64_t lastSpeechEnd_ = 0;
    std::int64_t loudnessDueAt_ = kLoudnessEverySamples;
    std::array<std::int16_t, SoundShape::kStretch> stretch_{};  // noise: the stretch being filled
    std::size_t stretchFill_ = 0;
    std::int16_t beforeStretch_ = 0;
    SoundShape windowShape_;        // ... the second being judged
    double windowEnergy_ = 0;       // ... its sum of squares
    std::int64_t windowBegin_ = 0;  // ... its first sample
    std::int64_t windowFill_ = 0;   // ... samples in it
    mutable std::mutex
        mutex_;  // guards what other threads read: segments_, noise_, finished_, summary_, loudnessSoFar_
    std::vector<SpeechSegment> segments_;
    std::vector<NoiseSpan> noise_;
    bool finished_ = false;
    AnalysisSummary summary_;
    std::optional<double> loudnessSoFar_;
};

// Passes samples on to `next` and measures them on the way.
class AnalysingSink final : public PcmSink {
public:
    AnalysingSink(PcmSink& next, RecordingAnalysis& analysis) : next_(next), analysis_(analysis) {}
    bool WriteSamples(std::span<const std::int16_t> samples) override {
        analysis_.Feed(samples);
        return next_.WriteSamples(samples);
    }
    const FileError* LastError() const override { return next_.LastError(); }

private:
    PcmSink& next_;
    RecordingAnalysis& analysis_;
};

// "12.3 s speech, 41 % silence, longest silence 8.0 s, -23.1 LUFS, -3.2 dBTP", or with "no speech".
std::string DescribeAnalysis(const AnalysisSummary& summary);

}  // namespace recplay
