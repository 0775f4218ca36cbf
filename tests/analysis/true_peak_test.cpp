// Our true peak against the band-limited wave the samples stand for (computed here 32 times finer
// with a long windowed sinc) and against libebur128, on signals where they could part: speech,
// noise at full scale, noise as random GSM frames and V- codes decode to, tones whose peaks fall
// between samples, a full-scale step, a lone click, a clipped square and silence.
#include "analysis/true_peak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/crafted_noise.h"
#include "tests/support/recording_encoders.h"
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

// The peak of the band-limited wave, silence before and after: 32 points between two samples, from
// a Kaiser-windowed sinc (beta 10) reaching 64 samples either side, the end of what finer or longer
// changes (a sharper reference moves these signals by under 0.01 dB).
double BandLimitedPeak(const Samples& samples) {
    constexpr int kFine = 32, kReach = 64;
    auto besselI0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 60; ++k) {
            term *= x / 2 / k;
            sum += term * term;
        }
        return sum;
    };
    std::vector<std::array<double, 2 * kReach>> taps(kFine);
    for (int p = 0; p < kFine; ++p)
        for (int k = 0; k < 2 * kReach; ++k) {
            const double x = kReach - 1 - k + static_cast<double>(p) / kFine;
            const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] =
                sinc * besselI0(10 * std::sqrt(std::max(0.0, 1 - x * x / (kReach * kReach)))) / besselI0(10);
        }
    const auto n = static_cast<long>(samples.size());
    double peak = 0;
    for (long i = -kReach; i < n + kReach; ++i)
        for (int p = 0; p < kFine; ++p) {
            double value = 0;
            for (long k = 0; k < 2 * kReach; ++k)
                if (const long j = i - kReach + 1 + k; j >= 0 && j < n)
                    value += taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] *
                             samples[static_cast<std::size_t>(j)];
            peak = std::max(peak, std::abs(value));
        }
    return peak / 32768.0;
}

Samples Tone(double hz, double amplitude, double phase) {
    Samples samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000 + phase)));
    return samples;
}

// Ours reads the band-limited wave's peak within a twentieth of a decibel where the sound keeps
// below 3 kHz, a quarter of a decibel low on a 3 kHz tone, up to half a decibel low on noise and
// 1.3 dB on random GSM frames, whose saturated output reaches 4 kHz; libebur128 (the same four
// phases, a shorter window) reads up to 1.6 dB lower there, and never higher than ours.
TEST(TruePeakTest, ReadsThePeakOfTheBandLimitedWaveInPiecesOfAnySize) {
    using F = RecordingFormat;
    const struct {
        const char* what;
        Samples samples;
        double mostLowDb;  // how far under the band-limited peak ours may read
    } cases[] = {
        {"GSM speech", SpeechSample("0001.DAT.pcm"), 0.05},
        {"P- speech", SpeechSample("P-0003.DAT.pcm"), 0.05},
        {"V- speech", SpeechSample("V-0002.DAT.pcm"), 0.05},
        {"1 kHz", Tone(1000, 23197, 0.3), 0.05},
        {"a full-scale step (DC)", Samples(8000, 32767), 0.1},
        {"a click", Click(), 0.05},
        {"3 kHz, crests between samples", NearNyquistTone(), 0.25},
        {"a clipped square", ClippedSquare(), 0.5},
        {"full-scale noise", FullScaleNoise(), 0.5},
        {"random V- codes", test::Decode(F::Ima, test::RandomBytes(256 * 32)), 0.5},
        {"random GSM frames", test::Decode(F::Gsm, test::CraftedGsm(200)), 1.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double truth = Db(BandLimitedPeak(c.samples));
        const double whole = Ours(c.samples, c.samples.size());
        EXPECT_LE(Db(whole), truth + 0.05);
        EXPECT_GE(Db(whole), truth - c.mostLowDb);
        EXPECT_GE(Db(whole), Db(Oracle(c.samples)) - 0.05) << "libebur128 reads no higher";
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
