// Volume for quiet calls: from silence up to a boost of +12 dB, with a limiter that keeps a boost
// from clipping.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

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

// The limiter under a boost: a boosted sample stays as it is up to the knee (about -6 dBFS) and
// above it bends smoothly (slope 1 at the knee, tanh beyond) towards the ceiling, which it never
// reaches, so a boosted loud passage is rounded off instead of cut flat. It holds no state: it works
// chunk by chunk wherever the gain is applied, with nothing to carry between chunks or to reset on
// a seek, at the price of some distortion on the few peaks above the knee.
constexpr double kLimiterKnee = 16000.0;
constexpr double kLimiterCeiling = 32000.0;  // below the int16 limits even after rounding
inline double LimitBoosted(double sample) {
    const double magnitude = std::fabs(sample);
    if (magnitude <= kLimiterKnee) {
        return sample;
    }
    constexpr double kRoom = kLimiterCeiling - kLimiterKnee;
    const double limited = kLimiterKnee + kRoom * std::tanh((magnitude - kLimiterKnee) / kRoom);
    return sample < 0 ? -limited : limited;
}

// Multiplies by linearGain, clamped to 0..`most` (+12 dB unless told; NaN is silence). A boost (a
// factor above 1) goes through the limiter once, so it never clips; at 1 or below the samples are
// only scaled, and the recording at its own level is played exactly as it is.
inline void ApplyGain(std::span<std::int16_t> samples, double linearGain, double most = MaxLinearGain()) {
    const double gain = std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, most);
    if (gain == 1.0) {
        return;
    }
    constexpr double kLow = std::numeric_limits<std::int16_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int16_t>::max();
    const bool boost = gain > 1.0;
    for (std::int16_t& sample : samples) {
        const double scaled = sample * gain;
        // Clamped in double before the conversion: converting an out-of-range double to an integer is undefined.
        const double limited = std::clamp(std::nearbyint(boost ? LimitBoosted(scaled) : scaled), kLow, kHigh);
        sample = static_cast<std::int16_t>(limited);
    }
}

}  // namespace recplay
