// True peak as ITU-R BS.1770-4 Annex 2 measures it: the samples oversampled four times, and the
// largest magnitude of what comes out.
//
// The interpolator is a 49-tap Hann-windowed sinc rather than the Annex's printed 48-tap table:
// that table is drawn for 48 kHz, where 3 kHz is nothing; at our 8 kHz it reads a 3 kHz tone
// 0.36 dB and full-scale noise 0.22 dB above libebur128 (which measured our calls before), while
// the windowed sinc agrees with libebur128 on both (to 0.001 dB on the tone). Its phase 0 is the
// samples themselves.
//
// Oversampling every sample costs 36 multiplications a sample, and almost none of them can change
// the answer. An interpolated value is at most the sum of its phase's |taps| times the largest
// |sample| under those taps, so a stretch whose samples stay below the peak found so far divided
// by that sum is passed over after one look at its samples. For speech that is nearly all of a
// call once its loudest syllable has come. Where a stretch is computed, it is computed as the full
// oversampling would, so the result does not depend on what was passed over or on piece sizes.
// tests/analysis/true_peak_test.cpp holds it against libebur128's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace recplay {

class TruePeak {
public:
    static constexpr int kFactor = 4;
    static constexpr std::size_t kTaps = 12;  // per phase between the samples
    // Outputs looked at together: short enough that a loud syllable's neighbours are passed over,
    // long enough that the look costs little beside the samples' own.
    static constexpr std::size_t kStretch = 16;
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
