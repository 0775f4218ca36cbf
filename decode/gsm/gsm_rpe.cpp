// GSM 06.10 section 5.3.1, RPE decoding: the exponent and mantissa of xmaxc (as in 5.2.15), APCM
// inverse quantisation of the 13 pulses (5.2.16) and RPE grid positioning (5.2.17).
#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"
#include "decode/gsm/gsm_tables.h"

namespace recplay {

void GsmDecodeXmaxc(std::int16_t xmaxc, std::int16_t& exp, std::int16_t& mant) {
    exp = 0;
    if (xmaxc > 15) exp = GsmSub(GsmShr(xmaxc, 3), 1);
    mant = GsmSub(xmaxc, GsmShl(exp, 3));
    if (mant == 0) {
        exp = -4;
        mant = 15;
    } else {
        // Exactly three passes, and once mant exceeds 7 it is left alone: this is the standard's
        // normalisation, not a loop to be rewritten as a count of leading zeros.
        bool itest = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (mant > 7) itest = true;
            if (!itest) {
                mant = GsmAdd(GsmShl(mant, 1), 1);
                exp = GsmSub(exp, 1);
            }
        }
    }
    mant = GsmSub(mant, 8);
}

void GsmRpeDecoding(std::span<const std::int16_t, kGsmPulses> xMc, std::int16_t xmaxc, std::int16_t Mc,
                    std::span<std::int16_t, kGsmSubframeSamples> erp) {
    std::int16_t exp = 0;
    std::int16_t mant = 0;
    GsmDecodeXmaxc(xmaxc, exp, mant);

    // The masks only keep a parameter from outside its bit width off the ends of the arrays; every
    // value unpacking can produce passes unchanged.
    const std::int16_t temp1 = FAC[static_cast<std::size_t>(mant) & 7u];
    const std::int16_t temp2 = GsmSub(6, exp);
    const std::int16_t temp3 = GsmShl(1, GsmSub(temp2, 1));  // rounding term; 0 when temp2 is 0

    for (auto& e : erp) e = 0;
    const std::size_t grid = static_cast<std::size_t>(Mc) & 3u;
    for (std::size_t i = 0; i < kGsmPulses; ++i) {
        std::int16_t t = GsmSub(GsmShl(xMc[i], 1), 7);  // -7, -5, ..., 7
        t = GsmShl(t, 12);
        t = GsmMultR(temp1, t);
        t = GsmAdd(t, temp3);
        erp[grid + 3 * i] = GsmShr(t, temp2);
    }
}

}  // namespace recplay
