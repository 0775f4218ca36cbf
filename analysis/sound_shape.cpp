#include "analysis/sound_shape.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace recplay {
namespace {

// The most one stretch counts for: a pure tone foretells itself nearly perfectly.
constexpr double kLeastResidualShare = 1e-6;

// The autocorrelation of the steps of a stretch, lags 0..kOrder: the cost of the measure. In single
// precision, eight partial sums per lag so that it runs in SIMD lanes (also built for AVX2, picked
// at run time): a sum of 256 products keeps 7 digits, more than the ratios below need.
__attribute__((target_clones("avx2", "default"))) void StepCorrelation(std::span<const std::int16_t> stretch,
                                                                       std::int16_t before,
                                                                       std::array<double, SoundShape::kOrder + 1>& r) {
    constexpr std::size_t kLanes = 8;
    static_assert(SoundShape::kOrder <= static_cast<int>(kLanes) && SoundShape::kStretch % kLanes == 0);
    // kLanes zeros, then the steps: a lag reaches back into the zeros, never out of the array.
    std::array<float, kLanes + SoundShape::kStretch> x{};
    for (std::size_t i = 0; i < SoundShape::kStretch; ++i)
        x[kLanes + i] = static_cast<float>(stretch[i] - (i == 0 ? before : stretch[i - 1]));
    for (std::size_t lag = 0; lag <= SoundShape::kOrder; ++lag) {
        std::array<float, kLanes> sum{};
        for (std::size_t i = kLanes; i < x.size(); i += kLanes)
            for (std::size_t j = 0; j < kLanes; ++j)
                sum[j] += x[i + j] * x[i + j - lag];
        double total = 0;
        for (const float part : sum)
            total += part;
        r[lag] = total;
    }
}

// The sum of squares of a stretch with its mean taken away, in lanes as above.
__attribute__((target_clones("avx2", "default"))) double Power(std::span<const std::int16_t> stretch) {
    constexpr std::size_t kLanes = 8;
    std::array<float, kLanes> sum{}, squares{};
    std::size_t i = 0;
    for (; i + kLanes <= stretch.size(); i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) {
            const float v = stretch[i + j];
            sum[j] += v;
            squares[j] += v * v;
        }
    double total = 0, totalSquares = 0;
    for (; i < stretch.size(); ++i) {
        total += stretch[i];
        totalSquares += static_cast<double>(stretch[i]) * stretch[i];
    }
    for (std::size_t j = 0; j < kLanes; ++j) {
        total += sum[j];
        totalSquares += squares[j];
    }
    return std::max(0.0, totalSquares - total * total / static_cast<double>(stretch.size()));
}

}  // namespace

double SoundShape::Measure(std::span<const std::int16_t> stretch, std::int16_t before) {
    const double power = Power(stretch);
    if (power < kLoudMeanSquare * static_cast<double>(stretch.size()))
        return power;
    std::array<double, kOrder + 1> r{};
    StepCorrelation(stretch, before, r);
    if (!(r[0] > 0))
        return power;
    // Levinson-Durbin: what is left of the stretch after each order of prediction.
    std::array<double, kOrder + 1> a{}, previous{};
    double error = r[0];
    for (int order = 1; order <= kOrder; ++order) {
        double acc = r[static_cast<std::size_t>(order)];
        for (int j = 1; j < order; ++j)
            acc -= a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(order - j)];
        const double k = acc / error;
        previous = a;
        a[static_cast<std::size_t>(order)] = k;
        for (int j = 1; j < order; ++j)
            a[static_cast<std::size_t>(j)] =
                previous[static_cast<std::size_t>(j)] - k * previous[static_cast<std::size_t>(order - j)];
        error *= 1 - k * k;
        if (!(error > r[0] * kLeastResidualShare))
            break;
    }
    ++loud_;
    energy_ += r[0];
    residual_ += std::max(error, r[0] * kLeastResidualShare);
    return power;
}

double SoundShape::PredictionGainDb() const {
    return residual_ > 0 ? 10 * std::log10(energy_ / residual_) : 0.0;
}

}  // namespace recplay
