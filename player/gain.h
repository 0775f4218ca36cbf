// Volume for quiet calls: from silence up to a boost of +12 dB, with a limiter that keeps a boost
// from clipping, in the samples and between them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace recplay {

constexpr double kMaxGainDb = 12.0;

// Decibels to a factor on the samples; -infinity (or anything at or below it) is silence.
inline double DbToLinearGain(double db) {
    if (std::isnan(db) || db == -std::numeric_limits<double>::infinity()) {
        return 0.0;
    }
    return std::pow(10.0, std::min(db, kMaxGainDb) / 20.0);
}

inline double LinearGainToDb(double linearGain) {
    if (!(linearGain > 0.0)) {
        return -std::numeric_limits<double>::infinity();
    }
    return 20.0 * std::log10(linearGain);
}

// The largest factor ApplyGain honours: +12 dB, 10^(12/20), written out so that it can be a constant
// everywhere (the gain test holds it equal to DbToLinearGain(kMaxGainDb)).
constexpr double kMaxLinearGain = 3.9810717055349722;
inline double MaxLinearGain() {
    return kMaxLinearGain;
}

// The limiter under a boost. A boosted call's loud syllables would pass full scale; clipping them
// flat, or bending each sample on its own, still leaves samples at full scale in a row, and what a
// sound server makes of them when it resamples 8 kHz to 44.1 or 48 kHz swings above them (the wave
// between the samples overshoots) and clips there. So the limiter holds the true peak of what it
// plays, measured as analysis/true_peak.h measures it (4x oversampling), below kCeiling (-1.5 dBTP,
// half a decibel under the -1 dBTP promised, for what a finer resampler finds between our four
// phases and for the rounding to 16 bits).
//
// How: every sample gets a gain at most 1 that falls smoothly ahead of a peak and rises again after
// it. For each place m between two samples, the gain that brings the loudest of sample m and the
// three interpolated values after it down to the ceiling is r[m]; the interpolation weighs the twelve
// samples either side of m, so every one of them must play at r[m] or lower. A sample's gain is the
// mean of kAttack running minima of r, each over the places whose interpolation it lies under and
// the kAttack - 1 places after: the gain starts to fall kAttack samples before a peak, reaches its
// floor under the peak's whole interpolation, and never exceeds what any place needs. After a peak
// it recovers with a 20 ms time constant, so that a syllable is not pumped sample by sample.
//
// What it costs: kDelay samples of delay (6.75 ms), and one look at 55 places per sample while a
// boost is applied. It keeps its state between pieces of any size, so it works chunk by chunk;
// what it holds is the sound just before the next sample it takes in. Whoever jumps to another place
// in the sound (a seek, a loop going round, a lost stream coming back) calls Reset: the samples held
// belong to the old place, and the new one starts with a gain of 1. A change of speed needs nothing,
// since the limiter works on what is played, after the time stretch. A sample not boosted (gain 1
// or less) sets no ceiling: at unity the recording is played bit for bit, only later.
class PeakLimiter {
public:
    static constexpr double kCeilingDbtp = -1.5;
    static constexpr double kCeiling = 27554.0;  // 32768 * 10^(-1.5/20), a little under
    static constexpr std::size_t kAttack = 32;   // 4 ms
    // The interpolation between samples m and m + 1 weighs samples m - kReach + 1 .. m + kReach.
    static constexpr std::size_t kReach = 12;
    static constexpr std::size_t kDelay = kAttack + 2 * kReach - 2;  // 54

    // Takes the next sample, scaled by `gain` (at least 0).
    void Push(std::int16_t sample, double gain);
    // The samples whose gain is known, in order, up to out.size(); returns how many.
    std::size_t Pop(std::span<std::int16_t> out);
    // Samples taken in but not given out.
    std::size_t Held() const { return static_cast<std::size_t>(pushed_ - padding_ - popped_); }
    // Samples Pop can give now.
    std::size_t Ready() const { return ready_.size() - readyHead_; }
    // The sound has ended: what is held can be given out (as if silence followed).
    void Finish();
    // What is held can be given out now, as if silence followed, though more sound follows later:
    // for a player that has caught up with a recording still being converted. The samples given
    // out so are not given again; what follows joins them with the gain it would have had.
    void Release();
    // Forgets everything: the next sample starts a new stretch of sound.
    void Reset();

private:
    static constexpr std::int64_t kRing = 128;  // a power of two above the 55 places looked at and kDelay

    void Process();  // moves the stages on for the newest sample

    std::array<double, kRing> scaled_{};  // the samples times their gain, by index % kRing
    std::array<bool, kRing> boosted_{};   // ... whether that gain was above 1
    std::array<double, kRing> need_{};    // r[m], by place index
    std::array<double, kRing> floor_{};   // running minima of r
    std::int64_t pushed_ = 0;             // samples taken in since Reset, padding included
    std::int64_t popped_ = 0;             // given out
    std::int64_t padding_ = 0;            // silence pushed by Finish
    std::int64_t emitted_ = 0;            // samples put into ready_, some by Release before their gain was known
    double released_ = 1.0;               // the gain of the last sample given a gain, recovering
    std::vector<std::int16_t> ready_;     // limited, waiting to be given out from readyHead_ on
    std::size_t readyHead_ = 0;
};

// Multiplies by linearGain, clamped to 0..`most` (+12 dB unless told; NaN is silence), through a
// limiter of its own: what PlaybackEngine plays from a sample buffer's start at a steady volume.
// At 1 or below the samples are only scaled, and the recording at its own level stays as it is.
void ApplyGain(std::span<std::int16_t> samples, double linearGain, double most = MaxLinearGain());

}  // namespace recplay
