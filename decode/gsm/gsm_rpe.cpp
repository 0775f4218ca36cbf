// GSM 06.10 section 5.3.1, RPE decoding: the exponent and mantissa of xmaxc (as in 5.2.15), APCM
// inverse quantisation of the 13 pulses (5.2.16) and RPE grid positioning (5.2.17).
#include <array>

#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"
#include "decode/gsm/gsm_tables.h"

namespace recplay {

namespace {

struct ExpMant {
    std::int16_t exp;
    std::int16_t mant;
};

constexpr ExpMant DecodeXmaxc(std::int16_t xmaxc) {
    std::int16_t exp = 0;
    if (xmaxc > 15)
        exp = GsmSub(GsmShr(xmaxc, 3), 1);
    std::int16_t mant = GsmSub(xmaxc, GsmShl(exp, 3));
    if (mant == 0) {
        exp = -4;
        mant = 15;
    } else {
        // Exactly three passes, and once mant exceeds 7 it is left alone: this is the standard's
        // normalisation, not a loop to be rewritten as a count of leading zeros.
        bool itest = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (mant > 7)
                itest = true;
            if (!itest) {
                mant = GsmAdd(GsmShl(mant, 1), 1);
                exp = GsmSub(exp, 1);
            }
        }
    }
    return {exp, GsmSub(mant, 8)};
}

// APCM inverse quantisation of one pulse code (0..7) under the block maximum xmaxc.
constexpr std::int16_t DecodePulse(std::int16_t xmaxc, std::int16_t code) {
    const ExpMant em = DecodeXmaxc(xmaxc);
    const std::int16_t temp1 = FAC[static_cast<std::size_t>(em.mant)];
    const std::int16_t temp2 = GsmSub(6, em.exp);
    const std::int16_t temp3 = GsmShl(1, GsmSub(temp2, 1));  // rounding term; 0 when temp2 is 0
    std::int16_t t = GsmSub(GsmShl(code, 1), 7);             // -7, -5, ..., 7
    t = GsmShl(t, 12);
    t = GsmMultR(temp1, t);
    t = GsmAdd(t, temp3);
    return GsmShr(t, temp2);
}

// Every decoded pulse, by xmaxc and code: the steps above run once, at compile time, for all 64 x 8
// parameter values, and the 13 pulses of a subframe become lookups.
constexpr auto kPulseLevels = [] {
    std::array<std::array<std::int16_t, 8>, 64> levels{};
    for (std::int16_t xmaxc = 0; xmaxc < 64; ++xmaxc) {
        for (std::int16_t code = 0; code < 8; ++code) {
            levels[static_cast<std::size_t>(xmaxc)][static_cast<std::size_t>(code)] = DecodePulse(xmaxc, code);
        }
    }
    return levels;
}();

static_assert(kPulseLevels[0][0] == -28 && kPulseLevels[48][7] == 8064 && kPulseLevels[63][0] == -28671);

}  // namespace

void GsmDecodeXmaxc(std::int16_t xmaxc, std::int16_t& exp, std::int16_t& mant) {
    const ExpMant em = DecodeXmaxc(xmaxc);
    exp = em.exp;
    mant = em.mant;
}

void GsmRpeDecoding(std::span<const std::int16_t, kGsmPulses> xMc, std::int16_t xmaxc, std::int16_t Mc,
                    std::span<std::int16_t, kGsmSubframeSamples> erp) {
    // The masks keep a parameter from outside its bit width off the ends of the arrays; every value
    // that unpacking produces passes unchanged.
    const auto& levels = kPulseLevels[static_cast<std::size_t>(xmaxc) & 63u];
    const std::size_t grid = static_cast<std::size_t>(Mc) & 3u;
    for (auto& e : erp)
        e = 0;
    for (std::size_t i = 0; i < kGsmPulses; ++i)
        erp[grid + 3 * i] = levels[static_cast<std::size_t>(xMc[i]) & 7u];
}

}  // namespace recplay
