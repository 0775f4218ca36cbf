/*
 * Measures integrated loudness of 8 kHz mono samples. Feed holds samples in pending_ behind one
 * step of lead-in, and each time a whole round of steps is there, MeasureWaitingSteps K-weights
 * them in SIMD lanes and passes each step's mean square, in time order, to Gating. Gating forms
 * 400 ms blocks, applies the absolute gate and bins them, and its Integrated applies the relative
 * gate over the bins.
 */
#include "analysis/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/clones.h"

namespace recplay {
namespace {

using Lanes = float __attribute__((vector_size(LoudnessMeter::kLanes * sizeof(float))));

// K-weighting at 8000 samples per second: both stages by the bilinear transform of the analogue
// filters that BS.1770-4's 48 kHz coefficients come from (at 48 kHz these give its table).
struct Biquad {
    // Normalised so that a0 is 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    double b0, b1, b2, a1, a2;
};

Biquad Shelf(double rate) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2 * (k * k - 1) / a0,
            (1 - k / q + k * k) / a0};
}

// The numerator stays 1, -2, 1 without division by a0; WeighLanes applies it as (s - s1) - (s1 -
// s2) and takes only a1 and a2 from this filter.
Biquad HighPass(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1 + k / q + k * k;
    return {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

const Biquad kShelf = Shelf(8000);
const Biquad kHighPass = HighPass(8000);

constexpr double kAbsoluteGateLufs = -70;
constexpr double kRelativeGateLu = -10;
constexpr double kLowestBinLufs = -70;
// Bins of 0.02 LU from -70 LUFS; with kBins at 4500 they reach +20 LUFS.
constexpr double kBinLu = 0.02;

// The lanes' loop, also built for AVX2 where the processor has it: twice the lanes per instruction.
// Without FMA contraction (strict ISO C++) both builds round alike.
RECPLAY_AVX2_CLONES void WeighLanes(const float* samples, const std::array<std::size_t, LoudnessMeter::kLanes>& starts,
                                    std::size_t steps, std::span<double> squares) {
    constexpr std::size_t kStep = LoudnessMeter::kStepSamples;
    const Lanes b0 = Lanes{} + static_cast<float>(kShelf.b0), b1 = Lanes{} + static_cast<float>(kShelf.b1),
                b2 = Lanes{} + static_cast<float>(kShelf.b2), a1 = Lanes{} + static_cast<float>(kShelf.a1),
                a2 = Lanes{} + static_cast<float>(kShelf.a2), c1 = Lanes{} + static_cast<float>(kHighPass.a1),
                c2 = Lanes{} + static_cast<float>(kHighPass.a2);
    Lanes x1{}, x2{}, s1{}, s2{}, y1{}, y2{};
    // Step 0 is the lead-in: it only brings the filter to where it would be.
    for (std::size_t step = 0; step <= steps; ++step) {
        Lanes sum{};
        for (std::size_t i = step * kStep; i < (step + 1) * kStep; ++i) {
            Lanes x;
            for (std::size_t l = 0; l < LoudnessMeter::kLanes; ++l)
                x[l] = samples[starts[l] * kStep + i];
            const Lanes s = b0 * x + b1 * x1 + b2 * x2 - a1 * s1 - a2 * s2;  // the shelf
            const Lanes y = (s - s1) - (s1 - s2) - c1 * y1 - c2 * y2;        // the high pass
            x2 = x1;
            x1 = x;
            s2 = s1;
            s1 = s;
            y2 = y1;
            y1 = y;
            sum += y * y;
        }
        if (step == 0)
            continue;
        // Lane-major: lane l's steps go to squares[l * steps] onward, so with consecutive starts
        // the array reads in time order.
        for (std::size_t l = 0; l < LoudnessMeter::kLanes && l * steps + step - 1 < squares.size(); ++l)
            squares[l * steps + step - 1] = static_cast<double>(sum[l]) / kStep / (32768.0 * 32768.0);
    }
}

double Lufs(double meanSquare) {
    return -0.691 + 10 * std::log10(meanSquare);
}

}  // namespace

LoudnessMeter::LoudnessMeter() : pending_(kStepSamples, 0) {}

LoudnessMeter::Gating::Gating() : blocks(kBins, 0), energy(kBins, 0) {}

void LoudnessMeter::Feed(std::span<const std::int16_t> samples) {
    constexpr auto roundSamples = static_cast<std::size_t>(kRoundSamples);
    while (!samples.empty()) {
        // Fills pending_ up to the lead-in plus one round, 800 + 25600 = 26400 samples, then
        // measures those 32 steps and keeps the last step as the next lead-in.
        const std::size_t n = std::min(samples.size(), kStepSamples + roundSamples - pending_.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
        samples = samples.subspan(n);
        if (pending_.size() == kStepSamples + roundSamples) {
            MeasureWaitingSteps(gating_);
            // The last step measured is the next one's lead-in.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(roundSamples));
        }
    }
}

std::optional<double> LoudnessMeter::Integrated() {
    // Under two steps nothing beyond the lead-in is whole, so the stored gating is the answer.
    if (pending_.size() < 2 * kStepSamples)
        return gating_.Integrated();
    // A copy, so gating_ advances only in whole rounds and a later Feed measures these steps again
    // in their place.
    Gating soFar = gating_;
    MeasureWaitingSteps(soFar);
    return soFar.Integrated();
}

std::size_t LoudnessMeter::MeasureWaitingSteps(Gating& gating) const {
    const std::size_t waiting = (pending_.size() - kStepSamples) / kStepSamples;
    std::array<double, kLanes * kStepsPerLane> squares{};
    std::size_t done = 0;
    while (done < waiting) {
        // As many steps per lane as there are for every lane; what is left, one step per lane
        // (the idle lanes repeat the last one).
        const std::size_t left = waiting - done;
        // Example: 11 waiting steps give one pass of 8 lanes with one step each, then 3 lanes with
        // starts 8, 9, 10, 10, 10 and so on; 32 steps give per 4 with starts 0, 4, ..., 28.
        const std::size_t per = left >= kLanes ? std::min(kStepsPerLane, left / kLanes) : 1;
        const std::size_t lanes = std::min(kLanes, left / per);
        std::array<std::size_t, kLanes> starts{};
        for (std::size_t l = 0; l < kLanes; ++l)
            starts[l] = done + std::min(l, lanes - 1) * per;
        WeighLanes(pending_.data(), starts, per, squares);
        // Only the first lanes * per entries are real steps; what the idle lanes repeat is
        // dropped.
        for (std::size_t i = 0; i < lanes * per; ++i)
            gating.AddStep(squares[i]);
        done += lanes * per;
    }
    return waiting;
}

void LoudnessMeter::Gating::AddStep(double meanSquare) {
    ++steps;
    // Each block is four consecutive steps, so blocks overlap by three steps and the first three
    // steps make none.
    if (steps >= 4) {
        const double block = (lastSteps[0] + lastSteps[1] + lastSteps[2] + meanSquare) / 4;
        if (block > 0) {
            const double lufs = Lufs(block);
            if (lufs > kAbsoluteGateLufs) {
                // Example: a block at -23.01 LUFS gives floor(46.99 / 0.02) = bin 2349; anything
                // above +20 LUFS is clamped into the last bin.
                const auto bin = static_cast<int>(std::floor((lufs - kLowestBinLufs) / kBinLu));
                const auto at = static_cast<std::size_t>(std::clamp(bin, 0, kBins - 1));
                ++blocks[at];
                energy[at] += block;
                ++allBlocks;
                allEnergy += block;
            }
        }
    }
    lastSteps = {lastSteps[1], lastSteps[2], meanSquare};
}

std::optional<double> LoudnessMeter::Gating::Integrated() const {
    if (allBlocks == 0)
        return std::nullopt;
    // The relative gate is 10 LU below the loudness of the mean energy of every block that passed
    // the absolute gate.
    const double gate = Lufs(allEnergy / static_cast<double>(allBlocks)) + kRelativeGateLu;
    std::int64_t gated = 0;
    double sum = 0;
    for (int bin = 0; bin < kBins; ++bin) {
        // A bin counts when its middle is above the gate.
        if (kLowestBinLufs + (bin + 0.5) * kBinLu > gate) {
            gated += blocks[static_cast<std::size_t>(bin)];
            sum += energy[static_cast<std::size_t>(bin)];
        }
    }
    if (gated == 0)
        return std::nullopt;
    // The loudness of the gated blocks' mean energy, not the mean of their LUFS.
    return Lufs(sum / static_cast<double>(gated));
}

}  // namespace recplay
