// GSM 06.10 section 5.3.4: short-term synthesis filtering, the eight-stage lattice filter run over
// the frame's four segments, each with its own set of reflection coefficients.
#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"

namespace recplay {

namespace {

// First sample and end of each segment: the interpolated coefficients of the first three segments
// cover 13, 14 and 13 samples, the frame's own set the remaining 120.
constexpr std::array<std::size_t, kGsmSegments> kSegmentStart{0, 13, 27, 40};
constexpr std::array<std::size_t, kGsmSegments> kSegmentEnd{13, 27, 40, 160};

}  // namespace

void GsmShortTermSynthesis(std::span<const std::int16_t, kGsmFrameSamples> wt,
                           std::span<std::int16_t, kGsmFrameSamples> sr,
                           std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v) {
    // The filter is one serial chain through 8 stages per sample, so it bounds the decoder's speed:
    // the memory and the coefficients live in local copies the compiler can keep in registers.
    std::array<std::int16_t, 9> memory;
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = v[i];

    for (std::size_t segment = 0; segment < kGsmSegments; ++segment) {
        const TGsmReflectionSet r = rp[segment];
        for (std::size_t k = kSegmentStart[segment]; k < kSegmentEnd[segment]; ++k) {
            std::int16_t sri = wt[k];
            // Stage i reads memory[i] before stage i - 1 overwrites it: the order must stay descending.
#pragma GCC unroll 8
            for (std::size_t i = 8; i-- > 0;) {
                sri = GsmSub(sri, GsmMultR(r[i], memory[i]));
                memory[i + 1] = GsmAdd(memory[i], GsmMultR(r[i], sri));
            }
            sr[k] = sri;
            memory[0] = sri;
        }
    }

    for (std::size_t i = 0; i < memory.size(); ++i) v[i] = memory[i];
}

}  // namespace recplay
