// GSM 06.10 section 5.3.4: short-term synthesis filtering, the eight-stage lattice filter run over
// the frame's four segments, each with its own set of reflection coefficients.
#include "decode/gsm/gsm_kernels.h"

namespace recplay {

void GsmShortTermSynthesis(std::span<const std::int16_t, kGsmFrameSamples> wt,
                           std::span<std::int16_t, kGsmFrameSamples> sr,
                           std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v) {
    gsm_detail::Lattice(wt, rp, v, gsm_detail::StoreSamples{sr});
}

namespace gsm_detail {

bool ShortTermSynthesisWith(LatticeVariant variant, std::span<const std::int16_t, kGsmFrameSamples> wt,
                            std::span<std::int16_t, kGsmFrameSamples> sr,
                            std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v) {
    switch (variant) {
        case LatticeVariant::Portable: LatticePortable(wt, rp, v, StoreSamples{sr}); return true;
        case LatticeVariant::Ssse3:
#if defined(RECPLAY_GSM_SSSE3)
            if (!HasSsse3())
                return false;
            if (HoldsMinimumWord(rp)) {
                LatticePortable(wt, rp, v, StoreSamples{sr});  // as Lattice() does
            } else {
                LatticeSsse3(wt, rp, v, StoreSamples{sr});
            }
            return true;
#else
            return false;
#endif
    }
    return false;
}

}  // namespace gsm_detail

}  // namespace recplay
