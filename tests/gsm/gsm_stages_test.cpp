/*
 * Exercises each GSM decoding stage on its own: xmaxc and pulse decoding into a 40-sample
 * excitation, long-term synthesis from a 120-word history, LAR decoding with interpolation into
 * four reflection sets, the short-term lattice, and postprocessing. Every test sets up the state a
 * stage carries explicitly (the history and lag, the LARpp pair, the lattice memory v, msr). It
 * then checks the updated state as well as the output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "decode/gsm/gsm_kernels.h"
#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"
#include "decode/gsm/gsm_tables.h"

namespace recplay {
namespace {

using Subframe = std::array<std::int16_t, kGsmSubframeSamples>;
using History = std::array<std::int16_t, 120>;

// --- RPE decoding ---

TEST(GsmRpeDecoding, ExponentAndMantissaOfXmaxc) {
    struct Case {
        std::int16_t xmaxc, exp, mant;
    };
    // From 16 up, each step of 8 in xmaxc raises the exponent by one, and the mantissa is the low
    // three bits (55 gives 5 and 7). Values below 16 give exponents from -4 to 0.
    for (const Case c : {Case{0, -4, 7}, Case{1, -3, 7}, Case{2, -2, 3}, Case{7, -1, 7}, Case{8, 0, 0}, Case{15, 0, 7},
                         Case{16, 1, 0}, Case{55, 5, 7}, Case{56, 6, 0}, Case{63, 6, 7}}) {
        // The 99 starting values fail the check if GsmDecodeXmaxc leaves either output unwritten.
        std::int16_t exp = 99;
        std::int16_t mant = 99;
        GsmDecodeXmaxc(c.xmaxc, exp, mant);
        EXPECT_EQ(exp, c.exp) << "xmaxc " << c.xmaxc;
        EXPECT_EQ(mant, c.mant) << "xmaxc " << c.xmaxc;
    }
}

TEST(GsmRpeDecoding, PulseValuesForEveryCodeAtTheTypicalScales) {
    struct Case {
        std::int16_t xmaxc;
        std::array<std::int16_t, 8> levels;
    };
    // Pulse codes 0 to 7 map to odd multiples of a scale from -7 to 7. At xmaxc 8 the scale is 36,
    // so code 7 gives 252.
    const Case cases[] = {
        {0, {-28, -20, -12, -4, 4, 12, 20, 28}},
        {8, {-252, -180, -108, -36, 36, 108, 180, 252}},
        {48, {-8063, -5759, -3456, -1152, 1152, 3456, 5760, 8064}},      // rounding: not mirror images
        {56, {-16127, -11519, -6912, -2304, 2304, 6912, 11519, 16127}},  // no rounding term
        {63, {-28671, -20479, -12288, -4096, 4096, 12288, 20479, 28671}},
    };
    for (const Case& c : cases) {
        for (std::int16_t code = 0; code < 8; ++code) {
            std::array<std::int16_t, kGsmPulses> xMc;
            xMc.fill(code);
            Subframe erp;
            // With Mc 0 and every pulse set to the same code, erp[0] carries that code's level.
            GsmRpeDecoding(xMc, c.xmaxc, 0, erp);
            EXPECT_EQ(erp[0], c.levels[code]) << "xmaxc " << c.xmaxc << " xMc " << code;
        }
    }
}

TEST(GsmRpeDecoding, PulsesLandOnEveryThirdSampleFromTheGridPosition) {
    std::array<std::int16_t, kGsmPulses> xMc;
    std::iota(xMc.begin(), xMc.end(), std::int16_t{0});
    for (auto& code : xMc)
        code = static_cast<std::int16_t>(code % 8);
    for (std::int16_t Mc = 0; Mc < 4; ++Mc) {
        Subframe erp;
        erp.fill(777);  // every word must be written
        GsmRpeDecoding(xMc, 0, Mc, erp);
        for (std::size_t k = 0; k < erp.size(); ++k) {
            // Pulse i lands at Mc + 3i. Mc 3 fills 3 through 39, while Mc 0 stops at 36 and leaves
            // 37 to 39 at zero.
            const bool onGrid = k >= static_cast<std::size_t>(Mc) && (k - Mc) % 3 == 0 && (k - Mc) / 3 < kGsmPulses;
            // At xmaxc 0 the level is 8 × code - 28, matching the first row of the table in the
            // pulse-value test.
            const std::int16_t expected = onGrid ? static_cast<std::int16_t>(8 * xMc[(k - Mc) / 3] - 28) : 0;
            EXPECT_EQ(erp[k], expected) << "Mc " << Mc << " sample " << k;
        }
    }
}

// --- Long-term synthesis ---

History RisingHistory() {
    History drp;
    // Word j holds j + 1, so an output value names the history position it was read from.
    std::iota(drp.begin(), drp.end(), std::int16_t{1});
    return drp;
}

TEST(GsmLongTermSynthesis, PredictsFromTheHistoryAtTheCodedLag) {
    const Subframe silence{};
    // With gain code 3 the prediction equals the history word (as the gain test shows). Lag 40
    // reads word 80, which holds 81; lag 120 reads word 0; lag 77 reads word 43.
    for (const auto& [Nc, first] : {std::pair<std::int16_t, std::int16_t>{40, 81}, {120, 1}, {77, 44}}) {
        History drp = RisingHistory();
        std::int16_t nrp = 40;
        Subframe out;
        GsmLongTermSynthesis(silence, drp, Nc, 3, nrp, out);
        EXPECT_EQ(nrp, Nc);
        for (std::size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k], first + static_cast<int>(k)) << "Nc " << Nc;
    }
}

TEST(GsmLongTermSynthesis, LagOutsideItsRangeRepeatsTheLatestLag) {
    const Subframe silence{};
    for (const std::int16_t Nc : {0, 39, 121, 127}) {
        History drp = RisingHistory();
        std::int16_t nrp = 100;
        Subframe out;
        GsmLongTermSynthesis(silence, drp, Nc, 3, nrp, out);
        EXPECT_EQ(nrp, 100) << "Nc " << Nc;
        // With the remembered lag of 100, the first output comes from word 20, which holds 21.
        EXPECT_EQ(out[0], 21) << "Nc " << Nc;  // history word 21 is 100 back from the end
    }
}

TEST(GsmLongTermSynthesis, GainsScaleThePrediction) {
    const Subframe silence{};
    // A history of 1000 scaled by gain codes 0 to 3 gives these outputs.
    const std::array<std::int16_t, 4> expected{100, 350, 650, 1000};
    for (std::int16_t bc = 0; bc < 4; ++bc) {
        History drp;
        drp.fill(1000);
        std::int16_t nrp = 40;
        Subframe out;
        GsmLongTermSynthesis(silence, drp, 40, bc, nrp, out);
        for (const std::int16_t o : out)
            EXPECT_EQ(o, expected[bc]) << "bc " << bc;
    }
}

TEST(GsmLongTermSynthesis, HistoryDropsItsOldestFortyAndAppendsTheOutput) {
    Subframe erp;
    std::iota(erp.begin(), erp.end(), std::int16_t{500});
    History drp = RisingHistory();
    std::int16_t nrp = 40;
    Subframe out;
    // Gain code 0 is enough here, since the test looks only at how the history shifts, not at the
    // gain.
    GsmLongTermSynthesis(erp, drp, 40, 0, nrp, out);
    for (std::size_t j = 0; j < 80; ++j)
        EXPECT_EQ(drp[j], static_cast<std::int16_t>(41 + j));
    for (std::size_t j = 0; j < 40; ++j)
        EXPECT_EQ(drp[80 + j], out[j]);
}

TEST(GsmLongTermSynthesis, SumSaturatesAtBothEnds) {
    for (const std::int16_t extreme : {std::int16_t{32767}, std::int16_t{-32768}}) {
        Subframe erp;
        erp.fill(extreme);
        History drp;
        drp.fill(extreme);
        std::int16_t nrp = 40;
        Subframe out;
        // Both the excitation and the full-gain prediction sit at the extreme, so their sum must
        // clip rather than wrap.
        GsmLongTermSynthesis(erp, drp, 40, 3, nrp, out);
        for (const std::int16_t o : out)
            EXPECT_EQ(o, extreme);
    }
}

// --- LAR decoding and reflection coefficients ---

using LarSet = std::array<std::int16_t, kGsmLarCount>;

TEST(GsmDecodeLar, DecodesAndInterpolatesOnTheFirstFrame) {
    struct Case {
        LarSet LARc, LARpp, rp0, rp3;
        bool checkRp0, checkRp3;
    };
    // LARpp starts at zero, as it does on a decoder's first frame. The check flags skip rp
    // comparisons for cases that list no expected set.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0},
         {-26214, -26214, -16384, -9012, -9832, -4916, -6554, -3278},
         {-13108, -13108, -8192, -4506, -4916, -2458, -3278, -1640},
         {-32665, -32665, -27443, -18024, -19664, -9832, -13108, -6556},
         true,
         true},
        {{63, 63, 31, 31, 15, 15, 7, 7},
         {25394, 25394, 9012, 16384, 8190, 11468, 7206, 9718},
         {},
         {32460, 32460, 18024, 27443, 16380, 22527, 14412, 19436},
         false,
         true},
        {{32, 32, 16, 16, 8, 8, 4, 4}, {0, 0, -3276, 4096, -220, 3822, 1310, 4148}, {}, {}, false, false},
    };
    for (const Case& c : cases) {
        std::array<LarSet, 2> LARpp{};
        std::array<TGsmReflectionSet, kGsmSegments> rp;
        GsmDecodeLar(c.LARc, LARpp, rp);
        EXPECT_EQ(LARpp[1], c.LARpp);
        EXPECT_EQ(LARpp[0], LARpp[1]) << "the current set becomes the previous one";
        if (c.checkRp0) {
            EXPECT_EQ(rp[0], c.rp0);
        }
        if (c.checkRp3) {
            EXPECT_EQ(rp[3], c.rp3);
        }
        for (std::size_t i = 0; i < kGsmLarCount; ++i) {
            // From a zero previous set the segments see c/4, c/2, c/4 + c/2 and c.
            const std::int16_t cur = c.LARpp[i];
            // Division rounded toward minus infinity, like an arithmetic shift: -26214 gives -6554
            // as the quarter and -13107 as the half.
            const auto quarter = static_cast<std::int16_t>(cur >= 0 ? cur / 4 : -((-cur + 3) / 4));
            const auto half = static_cast<std::int16_t>(cur >= 0 ? cur / 2 : -((-cur + 1) / 2));
            EXPECT_EQ(rp[0][i], GsmLarpToRp(quarter));
            EXPECT_EQ(rp[1][i], GsmLarpToRp(half));
            EXPECT_EQ(rp[2][i], GsmLarpToRp(static_cast<std::int16_t>(quarter + half)));
            EXPECT_EQ(rp[3][i], GsmLarpToRp(cur));
        }
    }
}

TEST(GsmDecodeLar, InterpolatesBetweenThePreviousAndTheCurrentFrame) {
    std::array<LarSet, 2> LARpp{};
    std::array<TGsmReflectionSet, kGsmSegments> rp;
    GsmDecodeLar(LarSet{63, 63, 31, 31, 15, 15, 7, 7}, LARpp, rp);
    // The first call leaves the maximum frame's set as the previous one, so the second call
    // interpolates from it toward the zero-code set.
    GsmDecodeLar(LarSet{0, 0, 0, 0, 0, 0, 0, 0}, LARpp, rp);
    // Coefficient 0 goes from 25394 to -26214: 6348 - 6554 + 12697, 12697 - 13107, -6554 + 6348 - 13107.
    EXPECT_EQ(rp[0][0], GsmLarpToRp(12491));
    EXPECT_EQ(rp[1][0], GsmLarpToRp(-410));
    EXPECT_EQ(rp[2][0], GsmLarpToRp(-13313));
    // Segment 3 uses the current set alone, so it matches rp[3] of the zero-code case in the
    // first-frame test.
    EXPECT_EQ(rp[3][0], -32665);
    EXPECT_EQ(LARpp[0][0], -26214);
}

TEST(GsmLarpToRp, PiecewiseLinearAtItsBounds) {
    struct Case {
        std::int16_t LARp, rp;
    };
    // The slope is 2 up to 11058 and flatter above it. Results stop at 32767 from 26624 up, and
    // -32768 maps to -32767 rather than to -32768.
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{-1, -2}, Case{11058, 22116}, Case{11059, 22118},
                         Case{20069, 31128}, Case{20070, 31129}, Case{-20070, -31129}, Case{26624, 32767},
                         Case{-26624, -32767}, Case{32767, 32767}, Case{-32768, -32767}}) {
        EXPECT_EQ(GsmLarpToRp(c.LARp), c.rp) << "LARp " << c.LARp;
    }
}

// --- Short-term synthesis ---

TEST(GsmShortTermSynthesis, WithZeroCoefficientsPassesThroughAndDelays) {
    std::array<std::int16_t, kGsmFrameSamples> wt;
    // Starting at -80 gives inputs of both signs and zero.
    std::iota(wt.begin(), wt.end(), std::int16_t{-80});
    const std::array<TGsmReflectionSet, kGsmSegments> rp{};
    std::array<std::int16_t, 9> v{};
    std::array<std::int16_t, kGsmFrameSamples> sr;
    GsmShortTermSynthesis(wt, sr, rp, v);
    EXPECT_EQ(sr, wt);
    // The memory keeps the last nine inputs, newest first.
    for (std::size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v[i], wt[159 - i]) << "v[" << i << "]";
}

TEST(GsmShortTermSynthesis, EachSegmentUsesItsOwnCoefficients) {
    // With only the last stage's coefficient set, the lattice reduces to sr[k] = wt[k] - r7 * sr[k - 8]
    // (the other stages pass v along as a delay line); r7 differs per segment, so a segment that
    // starts a sample early or late shows.
    std::array<std::int16_t, kGsmFrameSamples> wt;
    wt.fill(1000);
    std::array<TGsmReflectionSet, kGsmSegments> rp{};
    const std::array<std::int16_t, kGsmSegments> r7{-8192, 16384, -24576, 32767};
    for (std::size_t s = 0; s < kGsmSegments; ++s)
        rp[s][7] = r7[s];
    std::array<std::int16_t, 9> v{};
    std::array<std::int16_t, kGsmFrameSamples> sr;
    GsmShortTermSynthesis(wt, sr, rp, v);

    std::array<std::int16_t, kGsmFrameSamples> expected;
    for (std::size_t k = 0; k < kGsmFrameSamples; ++k) {
        // The first three segments cover 13, 14 and 13 samples; the remaining 120 use set 3. For
        // example, at k = 8 in segment 0: 1000 - GsmMultR(-8192, 1000) = 1000 - (-250) = 1250.
        const std::size_t segment = k < 13 ? 0 : k < 27 ? 1 : k < 40 ? 2 : 3;
        const std::int16_t past = k >= 8 ? expected[k - 8] : 0;
        expected[k] = GsmSub(wt[k], GsmMultR(r7[segment], past));
    }
    EXPECT_EQ(sr, expected);
}

TEST(GsmShortTermSynthesis, SsseLatticeMatchesThePlainWordOperations) {
    // Frames of extreme and random words, with the memory carried along. Every third frame has
    // coefficients of -32768, which the conversion never yields but the stage must still get right.
    using gsm_detail::LatticeVariant;
    std::mt19937 rng(5);
    // Each call yields -32768 or 32767 with chance 2 in extremeOneIn. With 8, a quarter of words
    // are extremes; with 4, half of them are.
    auto word = [&](int extremeOneIn) {
        const int pick = static_cast<int>(rng() % static_cast<unsigned>(extremeOneIn));
        if (pick == 0)
            return std::int16_t{-32768};
        if (pick == 1)
            return std::int16_t{32767};
        return static_cast<std::int16_t>(rng());
    };
    // Each variant keeps its own memory across frames, so a difference in carried state shows in
    // later frames even when one frame's samples agree.
    std::array<std::int16_t, 9> expectedV{};
    std::array<std::int16_t, 9> v{};
    for (int frame = 0; frame < 400; ++frame) {
        std::array<std::int16_t, kGsmFrameSamples> wt;
        for (auto& w : wt)
            w = word(frame % 2 == 0 ? 8 : 1000);
        std::array<TGsmReflectionSet, kGsmSegments> rp;
        for (auto& set : rp) {
            for (auto& r : set)
                r = word(frame % 3 == 0 ? 4 : 1000);
        }
        std::array<std::int16_t, kGsmFrameSamples> expected;
        std::array<std::int16_t, kGsmFrameSamples> sr;
        // The portable variant must always run; the SSSE3 variant reports false when unavailable,
        // which skips the test on its first frame.
        ASSERT_TRUE(gsm_detail::ShortTermSynthesisWith(LatticeVariant::Portable, wt, expected, rp, expectedV));
        if (!gsm_detail::ShortTermSynthesisWith(LatticeVariant::Ssse3, wt, sr, rp, v)) {
            GTEST_SKIP() << "no SSSE3 on this build or processor";
        }
        ASSERT_EQ(sr, expected) << "frame " << frame;
        ASSERT_EQ(v, expectedV) << "frame " << frame;
    }
}

// --- Postprocessing ---

TEST(GsmPostprocessing, DeemphasisesUpscalesAndTruncates) {
    // Each input is followed by zeros up to the frame's 160 samples.
    struct Case {
        std::int16_t msr;
        std::vector<std::int16_t> in, out;
    };
    // Traced for 1000: the memory runs 1000, 860, 740, 636, and each value is doubled and cut to a
    // multiple of 8. 16384 doubles past 32767, clips, and the low three bits are then cleared to
    // give 32760.
    const Case cases[] = {
        {0, {-3, -5, 7}, {-8, -16, 0, 0}},
        {0, {1000, 0, 0, 0}, {2000, 1720, 1480, 1272}},
        {1000, {0, 0, 0, 0, 0, 0}, {1720, 1480, 1272, 1088, 936, 808}},
        {0, {16384, 16384, 16384}, {32760, 32760, 32760}},  // the upscaling saturates before truncation
    };
    for (const Case& c : cases) {
        std::array<std::int16_t, kGsmFrameSamples> samples{};
        std::copy(c.in.begin(), c.in.end(), samples.begin());
        std::int16_t msr = c.msr;
        GsmPostprocessing(samples, msr);
        for (std::size_t k = 0; k < c.out.size(); ++k)
            EXPECT_EQ(samples[k], c.out[k]) << "sample " << k;
        // Every output has its low three bits cleared; the last sample is checked as one instance.
        EXPECT_EQ(samples.back() & 7, 0);
    }
}

TEST(GsmPostprocessing, MemoryCarriesTheDeemphasisedValue) {
    std::array<std::int16_t, kGsmFrameSamples> samples{};
    samples[156] = 1000;  // the memory runs 1000, 860, 740, 636 over the last four samples
    std::int16_t msr = 0;
    GsmPostprocessing(samples, msr);
    // msr holds the deemphasised value before doubling, so it is 636 while the last output is
    // 1272.
    EXPECT_EQ(msr, 636);

    samples.fill(0);
    // The same three inputs as the first postprocessing case, placed at the frame's end, give the
    // same outputs there and leave msr at 0.
    samples[157] = -3;
    samples[158] = -5;
    samples[159] = 7;
    msr = 0;
    GsmPostprocessing(samples, msr);
    EXPECT_EQ(samples[157], -8);
    EXPECT_EQ(samples[158], -16);
    EXPECT_EQ(samples[159], 0);
    EXPECT_EQ(msr, 0);
}

}  // namespace
}  // namespace recplay
