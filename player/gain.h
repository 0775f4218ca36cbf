// Volume for quiet calls: from silence up to a boost of +12 dB, saturating at the int16 limits.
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

// Multiplies by linearGain, clamped to 0..+12 dB (NaN is silence). Products beyond the int16 range
// saturate: a boosted peak clips, it never wraps around into a loud click of the opposite sign.
inline void ApplyGain(std::span<std::int16_t> samples, double linearGain) {
    const double gain = std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, MaxLinearGain());
    if (gain == 1.0) {
        return;
    }
    constexpr double kLow = std::numeric_limits<std::int16_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int16_t>::max();
    for (std::int16_t& sample : samples) {
        // Clamped in double before the conversion: converting an out-of-range double to an integer is undefined.
        const double scaled = std::clamp(std::nearbyint(sample * gain), kLow, kHigh);
        sample = static_cast<std::int16_t>(scaled);
    }
}

}  // namespace recplay
