// Integrated loudness per ITU-R BS.1770-4 and EBU R128 for one channel at 8000 samples per second:
// K-weighting, mean squares of 400 ms blocks every 100 ms, the absolute gate at -70 LUFS and the
// relative gate 10 LU below the loudness of what passed the first.
//
// Written for speed, since it sees every sample of every conversion: libebur128 (which measured our
// calls before, and which the tests hold this against within 0.1 LU) cost about what decoding GSM
// does. Two things make it cheaper:
// - The K-weighting's recursion runs on eight stretches of the recording at once, in single
//   precision SIMD lanes, instead of one sample after the other. A lane starts 100 ms before its
//   stretch from rest: the filter's slowest pole (0.9705 at 8 kHz) forgets its start to 3e-8 of
//   the signal in that time, below single precision, so the result is that of one run through.
// - Blocks go into a histogram of 0.02 LU bins that keeps each bin's summed energy, so memory
//   stays fixed whatever the length and only blocks within a bin of the relative gate can fall on
//   the wrong side of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace recplay {

class LoudnessMeter {
public:
    LoudnessMeter();

    // Samples in order, in pieces of any size.
    void Feed(std::span<const std::int16_t> samples);
    // LUFS of everything fed so far; none while no block passes the absolute gate. Only whole
    // 100 ms steps count: a block is measured once its 400 ms are all there.
    std::optional<double> Integrated();
    // The same for the samples up to the last multiple of kRoundSamples: cheaper, as these are
    // measured already.
    std::optional<double> IntegratedToLastRound() const { return gating_.Integrated(); }

    static constexpr std::size_t kStepSamples = 800;  // 100 ms, the blocks' hop
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kStepsPerLane = 4;  // per full round of the lanes
    static constexpr std::int64_t kRoundSamples = kLanes * kStepsPerLane * kStepSamples;

private:
    // The blocks measured: 400 ms made of the steps as they come, then gated.
    struct Gating {
        Gating();
        void AddStep(double meanSquare);
        std::optional<double> Integrated() const;

        std::array<double, 3> lastSteps{};  // the three steps before the next, mean squares
        std::int64_t steps = 0;             // steps measured
        static constexpr int kBins = 4500;  // -70 to +20 LUFS
        std::vector<std::int64_t> blocks;   // per bin, blocks whose loudness falls in it
        std::vector<double> energy;         // per bin, their summed mean squares
        std::int64_t allBlocks = 0;
        double allEnergy = 0;
    };

    // Runs the K-weighting over the whole steps waiting in pending_ and adds them to `gating`;
    // returns how many.
    std::size_t MeasureWaitingSteps(Gating& gating) const;

    // A lead-in of kStepSamples (the samples before the first waiting step; silence at the start),
    // then the samples not yet measured. Steps are measured for good only in whole rounds of the
    // lanes, at the same places whatever the pieces, so that the answer never depends on them;
    // Integrated measures what waits on a copy.
    std::vector<float> pending_;
    Gating gating_;
};

}  // namespace recplay
