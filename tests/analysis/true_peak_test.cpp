// Our true peak against libebur128's on signals where the two could part: speech, noise at full
// scale, a tone near the Nyquist frequency whose peaks fall between samples, a lone click, a
// clipped square and silence.
#include "analysis/true_peak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_signals.h"

namespace recplay {
namespace {

using test::Samples;
using test::SpeechSample;

Samples FullScaleNoise() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    Samples samples(8000);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(any(random));
    return samples;
}

// 3 kHz, eight samples to three periods, none of them on a crest: the samples stay 0.7 dB below
// what a D/A converter makes of them.
Samples NearNyquistTone() {
    Samples samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(
            30000 * std::sin(2 * std::numbers::pi * 3000 * static_cast<double>(i) / 8000 + std::numbers::pi / 8)));
    return samples;
}

Samples ClippedSquare() {
    Samples samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 20) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
    return samples;
}

Samples Click() {
    Samples samples(4000, 0);
    samples[1234] = -20000;
    return samples;
}

double Oracle(const Samples& samples) {
    ebur128_state* meter = ebur128_init(1, 8000, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_short(meter, samples.data(), samples.size());
    double peak = 0;
    ebur128_true_peak(meter, 0, &peak);
    ebur128_destroy(&meter);
    return peak;
}

double Ours(const Samples& samples, std::size_t piece) {
    TruePeak peak;
    for (std::size_t at = 0; at < samples.size(); at += piece)
        peak.Feed(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
    return peak.Peak();
}

double Db(double linear) {
    return 20 * std::log10(linear);
}

TEST(TruePeakTest, EqualsLibebur128WithinATenthOfADecibelInPiecesOfAnySize) {
    const struct {
        const char* what;
        Samples samples;
    } cases[] = {
        {"GSM speech", SpeechSample("0001.DAT.pcm")},
        {"P- speech", SpeechSample("P-0003.DAT.pcm")},
        {"V- speech", SpeechSample("V-0002.DAT.pcm")},
        {"full-scale noise", FullScaleNoise()},
        {"a tone near Nyquist", NearNyquistTone()},
        {"a clipped square", ClippedSquare()},
        {"a click", Click()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double oracle = Oracle(c.samples);
        ASSERT_GT(oracle, 0);
        const double whole = Ours(c.samples, c.samples.size());
        EXPECT_NEAR(Db(whole), Db(oracle), 0.1);
        // What is passed over in one piece is passed over in any other.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{8080}})
            EXPECT_EQ(Ours(c.samples, piece), whole) << "in pieces of " << piece;
    }
    // The tone's crests lie between its samples: the true peak is above the sample peak.
    const Samples tone = NearNyquistTone();
    EXPECT_GT(Db(Ours(tone, tone.size())), Db(*std::max_element(tone.begin(), tone.end()) / 32768.0) + 0.4);
}

TEST(TruePeakTest, SilenceHasNone) {
    EXPECT_EQ(TruePeak().Peak(), 0.0);
    EXPECT_EQ(Ours(Samples(5000, 0), 1000), 0.0);
}

}  // namespace
}  // namespace recplay
