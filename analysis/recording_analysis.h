// What a call holds besides its samples, measured in the same pass that decodes it: where the
// talking is (speech segments) and how loud it is (integrated loudness and true peak, EBU R128).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/loudness_meter.h"
#include "decode/pcm_sink.h"
#include "analysis/speech_activity.h"
#include "analysis/true_peak.h"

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
    bool Finished() const;
    // The integrated loudness of what was fed so far, for a player that needs a gain before the
    // recording is decoded to its end: that of the samples up to the last multiple of
    // kLoudnessEverySamples, then the final value once finished. None while nothing loud enough to
    // gate in has come.
    std::optional<double> LoudnessSoFar() const;
    static constexpr std::int64_t kLoudnessEverySamples = LoudnessMeter::kRoundSamples;  // 3.2 s

private:
    void Found(const SpeechSegment& segment);

    SpeechActivity activity_;
    TruePeak truePeak_;
    LoudnessMeter loudness_;
    std::int64_t samples_ = 0;
    std::int64_t speechSamples_ = 0;
    std::int64_t longestGap_ = 0;
    std::int64_t lastSpeechEnd_ = 0;
    std::int64_t loudnessDueAt_ = kLoudnessEverySamples;
    mutable std::mutex mutex_;  // guards what other threads read: segments_, finished_, summary_, loudnessSoFar_
    std::vector<SpeechSegment> segments_;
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
