// GSM 06.10 sections 5.2.8 and 5.2.9 as the decoder uses them: decoding of the coded log-area
// ratios, their interpolation with the previous frame's over four segments (5.2.9.1) and the
// conversion of each interpolated set into reflection coefficients (5.2.9.2).
#include "decode/gsm/gsm_kernels.h"
#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"
#include "decode/gsm/gsm_tables.h"

namespace recplay {

std::int16_t GsmLarpToRp(std::int16_t LARp) {
    const std::int16_t a = GsmAbs(LARp);
    std::int16_t r = 0;
    if (a < 11059) {
        r = GsmShl(a, 1);
    } else if (a < 20070) {
        r = GsmAdd(a, 11059);
    } else {
        r = GsmAdd(GsmShr(a, 2), 26112);
    }
    return LARp < 0 ? GsmNegate(r) : r;
}

namespace {

#if defined(RECPLAY_GSM_SSSE3)
// GsmLarpToRp on eight words: |LARp| saturated, the three pieces of the curve chosen by compares,
// the sign put back by psignw (a zero LARp gives a zero coefficient either way).
[[gnu::target("ssse3")]] __m128i LarpToRpSsse3(__m128i larp) {
    const __m128i a = _mm_max_epi16(larp, _mm_subs_epi16(_mm_setzero_si128(), larp));
    const __m128i low = _mm_cmplt_epi16(a, _mm_set1_epi16(11059));
    const __m128i middle = _mm_andnot_si128(low, _mm_cmplt_epi16(a, _mm_set1_epi16(20070)));
    const __m128i high = _mm_cmpgt_epi16(a, _mm_set1_epi16(20069));
    // a < 11059 doubles without overflow; a < 20070 plus 11059 stays below 32767.
    const __m128i r = _mm_or_si128(_mm_or_si128(_mm_and_si128(low, _mm_add_epi16(a, a)),
                                                _mm_and_si128(middle, _mm_add_epi16(a, _mm_set1_epi16(11059)))),
                                   _mm_and_si128(high, _mm_adds_epi16(_mm_srai_epi16(a, 2), _mm_set1_epi16(26112))));
    return _mm_sign_epi16(r, larp);
}

// GsmDecodeLar on the eight ratios at once. Every step is the word operation the standard names:
// LARc + MIC lies within -32..31, so the shift by 10 cannot saturate; INVA is positive, so
// pmulhrsw is mult_r; shifts right are arithmetic, as floor division is.
[[gnu::target("ssse3")]] void DecodeLarSsse3(std::span<const std::int16_t, kGsmLarCount> LARc,
                                             std::array<std::array<std::int16_t, kGsmLarCount>, 2>& LARpp,
                                             std::span<TGsmReflectionSet, kGsmSegments> rp) {
    const auto load = [](const std::int16_t* words) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    };
    const auto store = [](std::int16_t* words, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(words), v); };
    __m128i t = _mm_slli_epi16(_mm_adds_epi16(load(LARc.data()), load(MIC.data())), 10);
    t = _mm_subs_epi16(t, _mm_adds_epi16(load(B.data()), load(B.data())));
    t = _mm_mulhrs_epi16(load(INVA.data()), t);
    const __m128i c = _mm_adds_epi16(t, t);
    const __m128i p = load(LARpp[0].data());
    const __m128i quarters = _mm_adds_epi16(_mm_srai_epi16(p, 2), _mm_srai_epi16(c, 2));
    store(rp[0].data(), LarpToRpSsse3(_mm_adds_epi16(quarters, _mm_srai_epi16(p, 1))));
    store(rp[1].data(), LarpToRpSsse3(_mm_adds_epi16(_mm_srai_epi16(p, 1), _mm_srai_epi16(c, 1))));
    store(rp[2].data(), LarpToRpSsse3(_mm_adds_epi16(quarters, _mm_srai_epi16(c, 1))));
    store(rp[3].data(), LarpToRpSsse3(c));
    store(LARpp[1].data(), c);
    store(LARpp[0].data(), c);
}
#endif

// Whether the coded ratios are what unpacking gives (each within its field's width), the range for
// which the eight-word version is exact.
bool WithinFieldWidths(std::span<const std::int16_t, kGsmLarCount> LARc) {
    bool within = true;
    for (std::size_t i = 0; i < kGsmLarCount; ++i)
        within &= LARc[i] >= 0 && LARc[i] < (1 << kGsmLarcBits[i]);
    return within;
}

}  // namespace

void GsmDecodeLar(std::span<const std::int16_t, kGsmLarCount> LARc,
                  std::array<std::array<std::int16_t, kGsmLarCount>, 2>& LARpp,
                  std::span<TGsmReflectionSet, kGsmSegments> rp) {
#if defined(RECPLAY_GSM_SSSE3)
    if (gsm_detail::HasSsse3() && WithinFieldWidths(LARc)) {
        DecodeLarSsse3(LARc, LARpp, rp);
        return;
    }
#endif
    auto& previous = LARpp[0];
    auto& current = LARpp[1];
    for (std::size_t i = 0; i < kGsmLarCount; ++i) {
        std::int16_t t = GsmShl(GsmAdd(LARc[i], MIC[i]), 10);
        t = GsmSub(t, GsmShl(B[i], 1));
        t = GsmMultR(INVA[i], t);
        current[i] = GsmAdd(t, t);

        // Each term is shifted before it is added, as the standard does: (p + c) / 4 would round
        // differently.
        const std::int16_t p = previous[i];
        const std::int16_t c = current[i];
        const std::int16_t quarters = GsmAdd(GsmShr(p, 2), GsmShr(c, 2));
        rp[0][i] = GsmLarpToRp(GsmAdd(quarters, GsmShr(p, 1)));
        rp[1][i] = GsmLarpToRp(GsmAdd(GsmShr(p, 1), GsmShr(c, 1)));
        rp[2][i] = GsmLarpToRp(GsmAdd(quarters, GsmShr(c, 1)));
        rp[3][i] = GsmLarpToRp(c);

        previous[i] = c;
    }
}

}  // namespace recplay
