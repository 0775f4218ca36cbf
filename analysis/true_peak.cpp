#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "analysis/clones.h"

namespace recplay {
namespace {

constexpr int kFactor = TruePeak::kFactor;
constexpr int kTaps = static_cast<int>(TruePeak::kTaps);
constexpr double kKaiserBeta = 6.0;

using Phases = TruePeak::PhaseTaps;

// The zeroth-order modified Bessel function of the first kind, for the Kaiser window.
double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= x / 2 / k;
        sum += term * term;
    }
    return sum;
}

Phases MakePhases() {
    Phases phases{};
    constexpr double kHalf = kTaps / 2;
    for (int p = 1; p < kFactor; ++p) {
        for (int k = 0; k < kTaps; ++k) {
            // Sample k of the window lies x sample periods before the place interpolated, which is
            // p / kFactor of the way from sample kTaps / 2 - 1 to the next.
            const double x = kHalf - 1 - k + static_cast<double>(p) / kFactor;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double kaiser =
                BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - (x / kHalf) * (x / kHalf)))) / BesselI0(kKaiserBeta);
            phases[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(k)] = sinc * kaiser;
        }
    }
    return phases;
}

const Phases kPhases = MakePhases();

double SumOfLargestPhase() {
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
const double kLargestGain = SumOfLargestPhase() * (1 + 1e-9);

static_assert(TruePeak::kStretch >= TruePeak::kTaps - 1);

// max |sample|, in 16 bits until the end so that it runs in SIMD lanes (-32768 has no 16-bit |x|).
// This and LoudestBetween are also built for AVX2, picked at run time where the processor has it.
RECPLAY_AVX2_CLONES int Loudest(std::span<const std::int16_t> samples) {
    std::int16_t highest = 0, lowest = 0;
    for (const std::int16_t sample : samples) {
        highest = std::max(highest, sample);
        lowest = std::min(lowest, sample);
    }
    return std::max(int{highest}, -int{lowest});
}

// The largest |value| that phases 1 to 3 make of `window`: the kTaps - 1 samples before a stretch,
// then the stretch (at most kStretch samples).
RECPLAY_AVX2_CLONES double LoudestBetween(std::span<const std::int16_t> window) {
    // Outputs run along the stretch in the inner loop, so that it runs in SIMD lanes; each output
    // still sums its taps in order.
    std::array<double, TruePeak::kStretch + TruePeak::kTaps - 1> x{};
    std::copy(window.begin(), window.end(), x.begin());
    const std::size_t outputs = window.size() - (TruePeak::kTaps - 1);
    double largest = 0;
    for (const auto& taps : kPhases) {
        std::array<double, TruePeak::kStretch> sum{};
        for (std::size_t k = 0; k < taps.size(); ++k)
            for (std::size_t i = 0; i < TruePeak::kStretch; ++i)
                sum[i] += taps[k] * x[i + k];
        for (std::size_t i = 0; i < outputs; ++i)
            largest = std::max(largest, std::abs(sum[i]));
    }
    return largest;
}

}  // namespace

const TruePeak::PhaseTaps& TruePeak::Phases() {
    return kPhases;
}

double TruePeak::LargestGain() {
    return kLargestGain;
}

void TruePeak::Feed(std::span<const std::int16_t> samples) {
    if (samples.empty())
        return;
    window_.assign(history_.begin(), history_.end());
    window_.insert(window_.end(), samples.begin(), samples.end());
    const std::span<const std::int16_t> window(window_);
    // Outputs [begin, end) weigh window[begin, end + kTaps - 1): the stretch's samples and the
    // kTaps - 1 before it. First a look at a span of stretches at once, as most of a call is
    // passed over whole; then stretch by stretch.
    for (std::size_t spanBegin = 0; spanBegin < samples.size(); spanBegin += kSpan) {
        const std::size_t spanEnd = std::min(samples.size(), spanBegin + kSpan);
        const int before = Loudest(window.subspan(spanBegin, kTaps - 1));
        const int inside = Loudest(samples.subspan(spanBegin, spanEnd - spanBegin));
        peak_ = std::max(peak_, static_cast<double>(inside));
        if (std::max(before, inside) * kLargestGain <= peak_)
            continue;
        int loudestBefore = before;
        for (std::size_t begin = spanBegin; begin < spanEnd; begin += kStretch) {
            const std::size_t end = std::min(spanEnd, begin + kStretch);
            const int loudest = Loudest(samples.subspan(begin, end - begin));
            const int around = std::max(loudest, loudestBefore);
            loudestBefore = loudest;  // the next stretch's kTaps - 1 before lie in this one
            if (around * kLargestGain > peak_)
                peak_ = std::max(peak_, LoudestBetween(window.subspan(begin, end - begin + kTaps - 1)));
        }
    }
    std::copy(window_.end() - (kTaps - 1), window_.end(), history_.begin());
}

double TruePeak::Peak() const {
    return peak_ / 32768.0;
}

}  // namespace recplay
