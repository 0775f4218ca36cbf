// GSM 06.10 section 5.3.2: long-term synthesis filtering, and the update of the reconstructed
// short-term residual history drp that the next subframe predicts from.
#include <algorithm>

#include "decode/gsm/gsm_kernels.h"
#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"
#include "decode/gsm/gsm_tables.h"

namespace recplay {

namespace {

#if defined(RECPLAY_GSM_SSSE3)
// The prediction eight words at a time (pmulhrsw is mult_r for every gain in QLB, none of which is
// -32768; paddsw is add), and the history moved on in registers rather than by two copies.
[[gnu::target("ssse3")]] void SynthesiseSsse3(const std::int16_t* erp, std::int16_t* drp, std::size_t lagStart,
                                              std::int16_t brp, std::int16_t* out) {
    constexpr std::size_t kWords = 8;
    constexpr std::size_t kOut = kGsmSubframeSamples / kWords;  // 5 vectors
    constexpr std::size_t kKept = 120 / kWords - kOut;          // 10 vectors of history stay
    const auto load = [](const std::int16_t* words) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    };
    const __m128i gain = _mm_set1_epi16(brp);
    __m128i predicted[kOut];
    for (std::size_t v = 0; v < kOut; ++v)
        predicted[v] =
            _mm_adds_epi16(load(erp + v * kWords), _mm_mulhrs_epi16(gain, load(drp + lagStart + v * kWords)));
    __m128i kept[kKept];
    for (std::size_t v = 0; v < kKept; ++v)
        kept[v] = load(drp + kGsmSubframeSamples + v * kWords);
    for (std::size_t v = 0; v < kKept; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(drp + v * kWords), kept[v]);
    for (std::size_t v = 0; v < kOut; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(drp + (kKept + v) * kWords), predicted[v]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v * kWords), predicted[v]);
    }
}
static_assert(kGsmSubframeSamples % 8 == 0);
#endif

}  // namespace

void GsmLongTermSynthesis(std::span<const std::int16_t, kGsmSubframeSamples> erp, std::span<std::int16_t, 120> drp,
                          std::int16_t Nc, std::int16_t bc, std::int16_t& nrp,
                          std::span<std::int16_t, kGsmSubframeSamples> out) {
    // A coded lag outside 40..120 repeats the latest one. The clamp only keeps the history's bounds
    // against a state whose nrp was set by hand; from the start value 40 nrp never leaves 40..120.
    const std::int16_t Nr = (Nc < 40 || Nc > 120) ? std::clamp<std::int16_t>(nrp, 40, 120) : Nc;
    nrp = Nr;
    const std::int16_t brp = QLB[static_cast<std::size_t>(bc) & 3u];

    // drp[k - Nr] in the standard's numbering, where drp[-1] is the newest word: k - Nr is at most
    // -1, so every prediction term comes from the history.
    const std::size_t lagStart = drp.size() - static_cast<std::size_t>(Nr);
#if defined(RECPLAY_GSM_SSSE3)
    if (gsm_detail::HasSsse3()) {
        SynthesiseSsse3(erp.data(), drp.data(), lagStart, brp, out.data());
        return;
    }
#endif
    for (std::size_t k = 0; k < kGsmSubframeSamples; ++k)
        out[k] = GsmAdd(erp[k], GsmMultR(brp, drp[lagStart + k]));

    std::copy(drp.begin() + kGsmSubframeSamples, drp.end(), drp.begin());
    std::copy(out.begin(), out.end(), drp.end() - kGsmSubframeSamples);
}

}  // namespace recplay
