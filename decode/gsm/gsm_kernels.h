// GSM 06.10 sections 5.3.4 to 5.3.7, the per-sample inner loops: the short-term synthesis lattice
// and the postprocessing of one sample. GsmShortTermSynthesis and GsmPostprocessing run them over a
// frame each; GsmDecodeFrame runs both in one pass, so that the de-emphasis chain of sample k
// overlaps the lattice of sample k + 1 instead of waiting for the whole frame (postprocessing of a
// sample reads nothing but that sample and msr, so the output is the same).
//
// The lattice is the decoder's bottleneck: a serial chain of eight saturating subtractions per
// sample, each behind a multiplication. On x86-64 processors with SSSE3 (checked at run time, so the
// build still runs on any x86-64) it runs on SSE registers, where the standard's add, sub and mult_r
// are single instructions; elsewhere a portable loop of the word operations does the same. Both give
// the standard's results, and the tests hold them to each other.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#define RECPLAY_GSM_SSSE3 1  // built into any x86-64 build, used where the processor has it
#endif

namespace recplay::gsm_detail {

// First sample and end of each segment: the interpolated coefficients of the first three segments
// cover 13, 14 and 13 samples, the frame's own set the remaining 120.
inline constexpr std::array<std::size_t, kGsmSegments> kSegmentStart{0, 13, 27, 40};
inline constexpr std::array<std::size_t, kGsmSegments> kSegmentEnd{13, 27, 40, 160};

// De-emphasis, upscaling and truncation of one sample; msr is the filter memory.
inline std::int16_t PostprocessSample(std::int16_t sample, std::int16_t& msr) {
    constexpr std::int16_t kDeemphasis = 28180;  // 0.86 in Q15
    msr = GsmAdd(sample, GsmMultR(msr, kDeemphasis));
    const std::int16_t upscaled = GsmAdd(msr, msr);
    // Clearing the three low bits of the two's-complement word rounds toward minus infinity to a
    // multiple of 8, as the standard's shift right then left by 3 does.
    return static_cast<std::int16_t>(upscaled & ~std::int16_t{7});
}

// What the lattice does with each output sample: emit(k, sri) is called for k = 0..159 in order. The
// lattice takes the emitter by value and hands it back, so that state it carries (msr) can live in
// a register for the whole frame.
struct StoreSamples {
    std::span<std::int16_t, kGsmFrameSamples> sr;
    void operator()(std::size_t k, std::int16_t sri) const { sr[k] = sri; }
};

struct PostprocessSamples {
    std::span<std::int16_t, kGsmFrameSamples> samples;
    std::int16_t msr;
    void operator()(std::size_t k, std::int16_t sri) { samples[k] = PostprocessSample(sri, msr); }
};

// The lattice in plain word operations.
template <typename Emit>
Emit LatticePortable(std::span<const std::int16_t, kGsmFrameSamples> wt,
                     std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v, Emit emit) {
    std::array<std::int16_t, 9> memory;
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = v[i];
    for (std::size_t segment = 0; segment < kGsmSegments; ++segment) {
        const TGsmReflectionSet r = rp[segment];
        for (std::size_t k = kSegmentStart[segment]; k < kSegmentEnd[segment]; ++k) {
            std::int16_t sri = wt[k];
            // Stage i reads memory[i] before stage i - 1 overwrites it: the order must stay descending.
            for (std::size_t i = 8; i-- > 0;) {
                sri = GsmSub(sri, GsmMultR(r[i], memory[i]));
                memory[i + 1] = GsmAdd(memory[i], GsmMultR(r[i], sri));
            }
            memory[0] = sri;
            emit(k, sri);
        }
    }
    for (std::size_t i = 0; i < memory.size(); ++i)
        v[i] = memory[i];
    return emit;
}

#if defined(RECPLAY_GSM_SSSE3)

// The lattice as the standard writes it, one word per register (in every lane alike): each stage is
// a saturating subtract, two pmulhrsw and a saturating add, single instructions for the standard's
// sub, mult_r and add. No stage waits for more than the words it reads, so the processor overlaps
// the upper stages of sample k + 1 with the lower stages of sample k, and the chain per sample
// shrinks to about one multiply, add, multiply and subtract.
//
// pmulhrsw rounds exactly as mult_r but wraps its one overflow, -32768 * -32768, to -32768. Only a
// coefficient of -32768 can meet it, which the conversion from log-area ratios never yields; a
// frame holding one goes to the portable loop.
template <typename Emit>
[[gnu::target("ssse3")]] Emit LatticeSsse3(std::span<const std::int16_t, kGsmFrameSamples> wt,
                                           std::span<const TGsmReflectionSet, kGsmSegments> rp,
                                           std::span<std::int16_t, 9> v, Emit emit) {
    __m128i memory[9];  // plain arrays: std::array would drop the vector type's alignment attribute
    for (std::size_t i = 0; i < 9; ++i)
        memory[i] = _mm_set1_epi16(v[i]);
    for (std::size_t segment = 0; segment < kGsmSegments; ++segment) {
        __m128i r[8];
        for (std::size_t i = 0; i < 8; ++i)
            r[i] = _mm_set1_epi16(rp[segment][i]);
        for (std::size_t k = kSegmentStart[segment]; k < kSegmentEnd[segment]; ++k) {
            __m128i sri = _mm_set1_epi16(wt[k]);
            // Stage i reads memory[i] before stage i - 1 overwrites it: the order must stay descending.
            for (std::size_t i = 8; i-- > 0;) {
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[i], memory[i]));
                memory[i + 1] = _mm_adds_epi16(memory[i], _mm_mulhrs_epi16(r[i], sri));
            }
            memory[0] = sri;
            emit(k, static_cast<std::int16_t>(_mm_cvtsi128_si32(sri)));
        }
    }
    for (std::size_t i = 0; i < 9; ++i)
        v[i] = static_cast<std::int16_t>(_mm_cvtsi128_si32(memory[i]));
    return emit;
}

inline bool HasSsse3() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}

inline bool HoldsMinimumWord(std::span<const TGsmReflectionSet, kGsmSegments> rp) {
    bool found = false;
    for (const TGsmReflectionSet& set : rp) {
        for (const std::int16_t r : set)
            found |= r == -32768;
    }
    return found;
}

#endif

// The fastest variant this processor runs, for every input the same result.
template <typename Emit>
Emit Lattice(std::span<const std::int16_t, kGsmFrameSamples> wt, std::span<const TGsmReflectionSet, kGsmSegments> rp,
             std::span<std::int16_t, 9> v, Emit emit) {
#if defined(RECPLAY_GSM_SSSE3)
    if (HasSsse3() && !HoldsMinimumWord(rp))
        return LatticeSsse3(wt, rp, v, emit);
#endif
    return LatticePortable(wt, rp, v, emit);
}

// Each variant by name, for the tests that hold them to each other.
enum class LatticeVariant { Portable, Ssse3 };
// False (and nothing written) when this build or processor lacks the variant.
bool ShortTermSynthesisWith(LatticeVariant variant, std::span<const std::int16_t, kGsmFrameSamples> wt,
                            std::span<std::int16_t, kGsmFrameSamples> sr,
                            std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v);

}  // namespace recplay::gsm_detail
