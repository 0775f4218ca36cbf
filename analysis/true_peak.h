// True peak as ITU-R BS.1770-4 Annex 2 measures it: the samples oversampled four times, and the
// largest magnitude of what comes out.
//
// The interpolator is a Kaiser-windowed sinc (beta 6) reaching 12 samples either side, 24 taps per
// phase. What it should find is the peak of the band-limited wave the samples stand for, which a
// D/A converter or a resampler makes; tests/analysis/true_peak_test.cpp computes that wave 32 times
// finer with a sinc reaching 64 samples either side. The 49-tap Hann-windowed sinc used before (and
// libebur128, which oversamples 8 kHz the same way) reads it low wherever the sound reaches towards
// 4 kHz, since its window takes a third of the top kilohertz away: -1.6 dB on random GSM frames,
// -1.1 dB on random V- codes, -0.8 dB on full-scale noise, -0.7 dB on a 3 kHz tone. This one reads
// -0.9, -0.4, -0.1 and -0.2 dB there, and within 0.05 dB on speech, a 1 kHz tone and a click.
// (FFmpeg's ebur128=peak=true, which resamples to 192 kHz, reads the noise 0.3 to 0.8 dB low too,
// but a 1 kHz tone 0.4 dB high and a full-scale step 1.1 dB low.) A longer window reads closer still
// (48 taps: -0.5 and -0.1 dB on the GSM and V- noise) at six times the old one's cost, where this
// costs two and a half. Its phase 0 is the samples themselves.
//
// Oversampling every sample costs 72 multiplications a sample, and almost none of them can change
// the answer. An interpolated value is at most the sum of its phase's |taps| times the largest
// |sample| under those taps, so a stretch whose samples stay below the peak found so far divided
// by that sum is passed over after one look at its samples. For speech that is nearly all of a
// call once its loudest syllable has come. Where a stretch is computed, it is computed as the full
// oversampling would, so the result does not depend on what was passed over or on piece sizes.
// tests/analysis/true_peak_test.cpp holds it against the band-limited wave and libebur128.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace recplay {

class TruePeak {
public:
    static constexpr int kFactor = 4;
    static constexpr std::size_t kTaps = 24;  // per phase between the samples
    // Outputs looked at together: short enough that a loud syllable's neighbours are passed over,
    // long enough that the look costs little beside the samples' own.
    static constexpr std::size_t kStretch = 32;
    static constexpr std::size_t kSpan = 16 * kStretch;  // looked at first, to pass over at once

    // Phases 1 to kFactor - 1 of the interpolator, taps in the order of the samples they weigh
    // (oldest first): the value between sample i and i + 1 at phase p is
    // sum over k of Phases()[p - 1][k] * sample[i - kTaps / 2 + 1 + k]. The limiter under a boost
    // (player/gain.h) holds what it plays to the peak measured here.
    using PhaseTaps = std::array<std::array<double, kTaps>, kFactor - 1>;
    static const PhaseTaps& Phases();
    // The most any phase makes of samples no larger than 1: the sum of its |taps|.
    static double LargestGain();

    // Samples in order, in pieces of any size.
    void Feed(std::span<const std::int16_t> samples);
    // The largest magnitude so far, oversampled or sampled, where 1.0 is full scale (32768); 0 for
    // digital silence.
    double Peak() const;

private:
    std::array<std::int16_t, kTaps - 1> history_{};  // the last samples before the next piece, oldest first
    std::vector<std::int16_t> window_;               // history_ and the piece being looked at
    double peak_ = 0;                                // in sample units (full scale 32768)
};

}  // namespace recplay
