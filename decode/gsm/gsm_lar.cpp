// GSM 06.10 sections 5.2.8 and 5.2.9 as the decoder uses them: decoding of the coded log-area
// ratios, their interpolation with the previous frame's over four segments (5.2.9.1) and the
// conversion of each interpolated set into reflection coefficients (5.2.9.2).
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

void GsmDecodeLar(std::span<const std::int16_t, kGsmLarCount> LARc,
                  std::array<std::array<std::int16_t, kGsmLarCount>, 2>& LARpp,
                  std::span<TGsmReflectionSet, kGsmSegments> rp) {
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
