#include "decode/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace recplay {
namespace {

constexpr int kLength = 2 * TruePeak::kFactor * (TruePeak::kTaps / 2) + 1;  // 49

// Phases 1 to 3 of the windowed sinc, taps in the order of the samples they weigh (oldest first).
using Phases = std::array<std::array<double, TruePeak::kTaps>, TruePeak::kFactor - 1>;

Phases MakePhases() {
    Phases phases{};
    const int centre = (kLength - 1) / 2;
    for (int p = 1; p < TruePeak::kFactor; ++p) {
        for (int k = 0; k < TruePeak::kTaps; ++k) {
            // Tap n of the 4x filter meets sample k of the window at phase p: the newest sample
            // has the smallest n.
            const int n = TruePeak::kFactor * (TruePeak::kTaps - 1 - k) + p;
            const double x = static_cast<double>(n - centre) / TruePeak::kFactor;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double hann = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (kLength - 1)));
            phases[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(k)] = sinc * hann;
        }
    }
    return phases;
}

const Phases kPhases = MakePhases();

double LargestGain() {
    double largest = 0;
    for (const auto& taps : kPhases) {
        double sum = 0;
        for (const double tap : taps)
            sum += std::abs(tap);
        largest = std::max(largest, sum);
    }
    return largest;
}

// Above what each phase can make of its samples: rounding must never pass over a new peak.
const double kLargestGain = LargestGain() * (1 + 1e-9);

// Outputs looked at together: short enough that a loud syllable's neighbours are passed over,
// long enough that the look costs little beside the samples' own.
constexpr std::size_t kStretch = 16;

}  // namespace

double TruePeak::Interpolated(const std::int16_t* oldest) {
    double largest = 0;
    for (const auto& taps : kPhases) {
        double sum = 0;
        for (std::size_t k = 0; k < taps.size(); ++k)
            sum += taps[k] * oldest[k];
        largest = std::max(largest, std::abs(sum));
    }
    return largest;
}

void TruePeak::Feed(std::span<const std::int16_t> samples) {
    if (samples.empty())
        return;
    window_.assign(history_.begin(), history_.end());
    window_.insert(window_.end(), samples.begin(), samples.end());
    const std::size_t outputs = samples.size();
    for (std::size_t begin = 0; begin < outputs; begin += kStretch) {
        const std::size_t end = std::min(outputs, begin + kStretch);
        // Outputs [begin, end) read window_[begin, end + kTaps - 1).
        int loudest = 0;
        for (std::size_t i = begin; i < end + kTaps - 1; ++i)
            loudest = std::max(loudest, std::abs(static_cast<int>(window_[i])));
        peak_ = std::max(peak_, static_cast<double>(loudest));
        if (loudest * kLargestGain <= peak_)
            continue;
        for (std::size_t i = begin; i < end; ++i)
            peak_ = std::max(peak_, Interpolated(&window_[i]));
    }
    std::copy(window_.end() - (kTaps - 1), window_.end(), history_.begin());
}

double TruePeak::Peak() const {
    return peak_ / 32768.0;
}

}  // namespace recplay
