// GSM 06.10 sections 5.3.4 to 5.3.7, the per-sample inner loops: the short-term synthesis lattice
// and the postprocessing of one sample. GsmShortTermSynthesis and GsmPostprocessing run them over a
// frame each; GsmDecodeFrame runs both in one pass, so that the de-emphasis chain of sample k
// overlaps the lattice of sample k + 1 instead of waiting for the whole frame (postprocessing of a
// sample reads nothing but that sample and msr, so the output is the same).
//
// The lattice is the decoder's bottleneck: one serial chain of eight saturating subtractions per
// sample. On x86-64 it runs with the eight stages in the eight 16-bit lanes of an SSE2 register,
// where the standard's saturating add and sub are single instructions and mult_r is pmaddwd, a
// shift and a saturating pack, or a single pmulhrsw on processors with SSSE3 (checked at run time,
// so the build still runs on any x86-64). Elsewhere a portable scalar loop does the same. All give
// the standard's results for every input, and the tests hold them to each other.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <tmmintrin.h>
#define RECPLAY_GSM_SSSE3 1  // built for any x86-64, used where the processor has it
#endif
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
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = v[i];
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
    for (std::size_t i = 0; i < memory.size(); ++i) v[i] = memory[i];
    return emit;
}

#if defined(__SSE2__)

// mult_r in all eight lanes with SSE2 only: (r, 1) pairs against (x, 16384) pairs make pmaddwd form
// r * x + 16384 exactly in 32 bits; the saturating pack turns the one overflow, 32768, into 32767.
struct MultRSse2 {
    __m128i rLow;
    __m128i rHigh;
    explicit MultRSse2(__m128i r)
        : rLow(_mm_unpacklo_epi16(r, _mm_set1_epi16(1))), rHigh(_mm_unpackhi_epi16(r, _mm_set1_epi16(1))) {}
    __m128i operator()(__m128i x) const {
        const __m128i rounding = _mm_set1_epi16(16384);
        const __m128i low = _mm_srai_epi32(_mm_madd_epi16(rLow, _mm_unpacklo_epi16(x, rounding)), 15);
        const __m128i high = _mm_srai_epi32(_mm_madd_epi16(rHigh, _mm_unpackhi_epi16(x, rounding)), 15);
        return _mm_packs_epi32(low, high);
    }
};

inline __m128i LoadWords(std::span<const std::int16_t, 8> words) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words.data()));
}

// The lattice with the eight stages in the eight lanes. Per sample:
//  - the chain: lane L starts from wt[k] and at step s = 0..7 subtracts m[7 - s + L] (lanes past 7
//    shift in as zeros and subtract nothing), so it runs exactly the standard's saturating
//    subtractions from stage 7 down to stage L and ends holding sri after stage L;
//  - the memory update: lane i of u becomes v[i] + mult_r(r[i], sri after stage i), the new v[i + 1].
// The memory is kept as u (v[1..8]) plus v[0] in lane 0 of the previous sri, which keeps the
// shifts that rebuild v off the chain from one sample's u to the next sample's products.
// MultR is built from a coefficient vector and gives mult_r(r, x) lane by lane.
template <typename MultR, typename Emit>
[[gnu::always_inline]] inline void LatticeLanes(std::span<const std::int16_t, kGsmFrameSamples> wt,
                                                std::span<const TGsmReflectionSet, kGsmSegments> rp,
                                                std::span<std::int16_t, 9> v, Emit& emit) {
    const __m128i lane0 = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + 1));  // v[1..8]
    __m128i previous = _mm_cvtsi32_si128(static_cast<std::uint16_t>(v[0]));       // v[0] in lane 0

    for (std::size_t segment = 0; segment < kGsmSegments; ++segment) {
        const __m128i r = LoadWords(rp[segment]);
        const MultR multR(r);
        const MultR multRAbove(_mm_srli_si128(r, 2));  // lane j: r[j + 1], against v[j + 1] in u
        __m128i products = multR(previous);           // lane 0: mult_r(r[0], v[0])

        for (std::size_t k = kSegmentStart[segment]; k < kSegmentEnd[segment]; ++k) {
            const __m128i above = multRAbove(u);  // lane j: m[j + 1]
            const __m128i m = _mm_or_si128(_mm_slli_si128(above, 2), _mm_and_si128(products, lane0));
            const __m128i memory = _mm_or_si128(_mm_slli_si128(u, 2), _mm_and_si128(previous, lane0));
            __m128i sri = _mm_set1_epi16(wt[k]);
            sri = _mm_subs_epi16(sri, _mm_srli_si128(above, 12));
            sri = _mm_subs_epi16(sri, _mm_srli_si128(above, 10));
            sri = _mm_subs_epi16(sri, _mm_srli_si128(above, 8));
            sri = _mm_subs_epi16(sri, _mm_srli_si128(above, 6));
            sri = _mm_subs_epi16(sri, _mm_srli_si128(above, 4));
            sri = _mm_subs_epi16(sri, _mm_srli_si128(above, 2));
            sri = _mm_subs_epi16(sri, above);
            sri = _mm_subs_epi16(sri, m);
            products = multR(sri);
            u = _mm_adds_epi16(memory, products);
            previous = sri;
            emit(k, static_cast<std::int16_t>(_mm_cvtsi128_si32(sri)));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v.data() + 1), u);
    v[0] = static_cast<std::int16_t>(_mm_cvtsi128_si32(previous));
}

template <typename Emit>
Emit LatticeSse2(std::span<const std::int16_t, kGsmFrameSamples> wt,
                 std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v, Emit emit) {
    LatticeLanes<MultRSse2>(wt, rp, v, emit);
    return emit;
}

#if defined(RECPLAY_GSM_SSSE3)

// mult_r in all eight lanes in one SSSE3 instruction, which rounds exactly as mult_r but wraps the
// one overflow (-32768 * -32768) to -32768. That needs a coefficient of -32768, which the standard's
// conversion from log-area ratios never yields; a frame holding one takes the SSE2 path.
struct MultRSsse3 {
    __m128i r;
    explicit MultRSsse3(__m128i coefficients) : r(coefficients) {}
    [[gnu::target("ssse3")]] __m128i operator()(__m128i x) const { return _mm_mulhrs_epi16(r, x); }
};

template <typename Emit>
[[gnu::target("ssse3")]] Emit LatticeSsse3(std::span<const std::int16_t, kGsmFrameSamples> wt,
                                           std::span<const TGsmReflectionSet, kGsmSegments> rp,
                                           std::span<std::int16_t, 9> v, Emit emit) {
    LatticeLanes<MultRSsse3>(wt, rp, v, emit);
    return emit;
}

inline bool HasSsse3() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}

inline bool HoldsMinimumWord(std::span<const TGsmReflectionSet, kGsmSegments> rp) {
    const __m128i minimum = _mm_set1_epi16(-32768);
    __m128i found = _mm_setzero_si128();
    for (const TGsmReflectionSet& set : rp) found = _mm_or_si128(found, _mm_cmpeq_epi16(LoadWords(set), minimum));
    return _mm_movemask_epi8(found) != 0;
}

#endif

#endif

// The fastest variant this processor runs, for every input the same result.
template <typename Emit>
Emit Lattice(std::span<const std::int16_t, kGsmFrameSamples> wt, std::span<const TGsmReflectionSet, kGsmSegments> rp,
             std::span<std::int16_t, 9> v, Emit emit) {
#if defined(RECPLAY_GSM_SSSE3)
    if (HasSsse3() && !HoldsMinimumWord(rp)) return LatticeSsse3(wt, rp, v, emit);
#endif
#if defined(__SSE2__)
    return LatticeSse2(wt, rp, v, emit);
#else
    return LatticePortable(wt, rp, v, emit);
#endif
}

// Each variant by name, for the tests that hold them to each other.
enum class LatticeVariant { Portable, Sse2, Ssse3 };
// False (and nothing written) when this build or processor lacks the variant.
bool ShortTermSynthesisWith(LatticeVariant variant, std::span<const std::int16_t, kGsmFrameSamples> wt,
                            std::span<std::int16_t, kGsmFrameSamples> sr,
                            std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v);

}  // namespace recplay::gsm_detail
