// The volume and its limiter: decibels to factors, exact scaling where no peak is near the ceiling,
// and the true peak of a boost held under -1 dBTP in any piece sizes, also after SoX resamples it.
#include "player/gain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analysis/true_peak.h"

namespace recplay {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Gain, DecibelsMapToFactorsFromSilenceToTwelveDecibels) {
    const struct {
        double db;
        double linear;
    } cases[] = {{-kInf, 0.0},
                 {std::nan(""), 0.0},
                 {-20.0, 0.1},
                 {0.0, 1.0},
                 {6.0, 1.9952623149688795},
                 {12.0, 3.9810717055349722},
                 {40.0, 3.9810717055349722}};
    for (const auto& c : cases) {
        EXPECT_NEAR(DbToLinearGain(c.db), c.linear, 1e-12) << c.db;
    }
    EXPECT_EQ(LinearGainToDb(0.0), -kInf);
    EXPECT_NEAR(LinearGainToDb(MaxLinearGain()), 12.0, 1e-12);
    EXPECT_DOUBLE_EQ(MaxLinearGain(), DbToLinearGain(kMaxGainDb));
}

std::vector<std::int16_t> ReadCall(const std::string& name) {
    std::ifstream in(std::string(RECPLAY_SAMPLES_DIR "/") + name, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> call(bytes.size() / 2);
    for (std::size_t i = 0; i < call.size(); ++i)
        call[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                            (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return call;
}

double TruePeakDb(const std::vector<std::int16_t>& samples) {
    TruePeak peak;
    peak.Feed(samples);
    return LinearGainToDb(peak.Peak());
}

// Signals whose true peak a boost drives far over full scale, each in its own way.
std::vector<std::int16_t> FullScaleNoise() {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<std::int16_t> samples(8000);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(any(random));
    return samples;
}

std::vector<std::int16_t> Tone(double hz, double amplitude, double phase = 0) {
    std::vector<std::int16_t> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000 + phase)));
    return samples;
}

std::vector<std::int16_t> Square() {
    std::vector<std::int16_t> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 20) % 2 == 0 ? std::int16_t{9000} : std::int16_t{-9000};
    return samples;
}

// A quiet tone with a loud click every 3001 samples.
constexpr std::size_t kClickEvery = 3001;
std::vector<std::int16_t> Clicks() {
    std::vector<std::int16_t> samples = Tone(440, 2000);
    for (std::size_t i = 0; i < samples.size(); i += kClickEvery)
        samples[i] = i % 2 ? std::int16_t{-30000} : std::int16_t{30000};
    return samples;
}

// Below the ceiling a gain only scales: silence to +12 dB, rounded as one product, nothing else.
TEST(Gain, AQuietSignalIsOnlyScaledAtAnyGain) {
    const std::vector<std::int16_t> tone = Tone(440, 4000);
    const struct {
        double gain;
        double applied;
    } cases[] = {{0.0, 0.0},
                 {std::nan(""), 0.0},
                 {-2.0, 0.0},
                 {0.25, 0.25},
                 {0.5, 0.5},
                 {1.0, 1.0},
                 {2.0, 2.0},
                 {MaxLinearGain(), MaxLinearGain()},
                 {100.0, MaxLinearGain()}};
    for (const auto& c : cases) {
        std::vector<std::int16_t> out = tone;
        ApplyGain(out, c.gain);
        for (std::size_t i = 0; i < tone.size(); ++i)
            ASSERT_EQ(out[i], static_cast<std::int16_t>(std::nearbyint(tone[i] * c.applied))) << c.gain << " at " << i;
    }
}

// At its own level a recording plays exactly as it is, however loud: the limiter is for boosts.
TEST(Gain, UnityAndLessNeverLimitALoudRecording) {
    for (const auto& samples : {FullScaleNoise(), Tone(3000, 32767, std::numbers::pi / 8), ReadCall("0001.DAT.pcm")}) {
        std::vector<std::int16_t> out = samples;
        ApplyGain(out, 1.0);
        EXPECT_EQ(out, samples);
        ApplyGain(out, 0.5);
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(out[i], static_cast<std::int16_t>(std::nearbyint(samples[i] * 0.5))) << i;
    }
}

// A boost keeps the true peak (4x oversampled, as the analysis measures it) under -1 dBTP whatever
// the signal: the peaks between the samples too, which bending each sample alone would leave at
// full scale. Nothing changes sign, and the limiter takes little more than the peaks need: a tone
// loses just what brings it to the ceiling, a call no more than 3 dB beyond what cutting it flat at
// the ceiling would take (the gain glides down before a peak and back after it), noise and a +36 dB
// boost, peaks everywhere, more.
TEST(Gain, ABoostKeepsTheTruePeakUnderMinusOneDbtpOnEverySignal) {
    const struct {
        const char* what;
        std::vector<std::int16_t> samples;
        double gain;
        double mostBeyondClippingDb;  // loudness lost beyond what cutting flat at the ceiling loses
    } cases[] = {
        {"GSM call +12 dB", ReadCall("0001.DAT.pcm"), MaxLinearGain(), 3.0},
        {"P- call +12 dB", ReadCall("P-0003.DAT.pcm"), MaxLinearGain(), 3.0},
        {"V- call +12 dB", ReadCall("V-0002.DAT.pcm"), MaxLinearGain(), 3.5},
        {"GSM call +36 dB (automatic and manual volume)", ReadCall("0001.DAT.pcm"), 63.0, 8.0},
        {"full-scale noise +12 dB", FullScaleNoise(), MaxLinearGain(), 6.5},
        {"3 kHz tone, crests between samples, +6 dB", Tone(3000, 30000, std::numbers::pi / 8), 2.0, 2.5},
        {"square +12 dB", Square(), MaxLinearGain(), 2.5},
        {"clicks on a quiet tone +12 dB", Clicks(), MaxLinearGain(), 0.5},
        {"a tone just over the ceiling after +1 dB", Tone(1000, 29000), 1.12, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int16_t> out = c.samples;
        ApplyGain(out, c.gain, 100.0);
        EXPECT_LT(TruePeakDb(out), -1.0);
        double scaledEnergy = 0, outEnergy = 0, clippedEnergy = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(out[i] == 0 || (out[i] > 0) == (c.samples[i] > 0)) << "sample " << i;
            const double scaled = c.samples[i] * c.gain;
            scaledEnergy += scaled * scaled;
            outEnergy += static_cast<double>(out[i]) * out[i];
            clippedEnergy += std::pow(std::clamp(scaled, -PeakLimiter::kCeiling, PeakLimiter::kCeiling), 2);
        }
        const double lostDb = 10 * std::log10(scaledEnergy / outEnergy);
        const double clippingLostDb = 10 * std::log10(scaledEnergy / clippedEnergy);
        EXPECT_GE(lostDb, clippingLostDb - 0.01);
        EXPECT_LT(lostDb, clippingLostDb + c.mostBeyondClippingDb);
    }
    // The tone needs 20 log10(29000 * 1.12 / ceiling) = 1.43 dB, and loses that, evenly.
    std::vector<std::int16_t> tone = Tone(1000, 29000);
    ApplyGain(tone, 1.12);
    EXPECT_NEAR(TruePeakDb(tone), PeakLimiter::kCeilingDbtp, 0.05);
    // A click lowers the gain around itself only: 2000 samples on, the tone is the plain boost again.
    const std::vector<std::int16_t> clicks = Clicks();
    std::vector<std::int16_t> out = clicks;
    ApplyGain(out, MaxLinearGain());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % kClickEvery > 2000 && i % kClickEvery < kClickEvery - PeakLimiter::kDelay) {
            ASSERT_EQ(out[i], static_cast<std::int16_t>(std::nearbyint(clicks[i] * MaxLinearGain()))) << i;
        }
    }
}

// In pieces of any size, and after a Reset, the limiter gives what it gives in one go from a fresh
// start: the engine's chunks and seeks change nothing of what is heard.
TEST(Gain, PiecesAndAResetGiveWhatOneGoGives) {
    const std::vector<std::int16_t> call = ReadCall("V-0002.DAT.pcm");
    std::vector<std::int16_t> whole = call;
    ApplyGain(whole, MaxLinearGain());
    PeakLimiter limiter;
    for (const std::int16_t sample : FullScaleNoise())
        limiter.Push(sample, 3.0);  // another place's sound, dropped by the reset
    limiter.Reset();
    std::vector<std::int16_t> pieces(call.size());
    std::size_t out = 0;
    for (std::size_t at = 0, step = 1; at < call.size(); at += step, step = step % 301 + 17) {
        for (std::size_t i = at; i < std::min(call.size(), at + step); ++i)
            limiter.Push(call[i], MaxLinearGain());
        out += limiter.Pop(std::span(pieces).subspan(out, std::min<std::size_t>(step / 2, pieces.size() - out)));
        out += limiter.Pop(std::span(pieces).subspan(out));
        EXPECT_EQ(limiter.Held(), std::min(PeakLimiter::kDelay, out + limiter.Held()))
            << "it holds what it must see past";
    }
    limiter.Finish();
    out += limiter.Pop(std::span(pieces).subspan(out));
    EXPECT_EQ(out, call.size());
    EXPECT_EQ(limiter.Held(), 0u);
    EXPECT_EQ(pieces, whole);

    // Released early (a player that caught up with a conversion), every sample still comes out once,
    // in order, and at unity exactly as it is.
    limiter.Reset();
    std::vector<std::int16_t> released;
    std::vector<std::int16_t> piece(100);
    for (std::size_t at = 0; at < call.size(); at += 1000) {
        for (std::size_t i = at; i < std::min(call.size(), at + 1000); ++i)
            limiter.Push(call[i], 1.0);
        limiter.Release();
        EXPECT_EQ(limiter.Ready(), limiter.Held());
        while (const std::size_t got = limiter.Pop(piece))
            released.insert(released.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
    limiter.Finish();
    EXPECT_EQ(limiter.Ready(), 0u);
    EXPECT_EQ(released, call);
}

// What a sound server does with the boosted call: resampled to 44.1 or 48 kHz (SoX's resampler as
// the stand-in, writing floating point so that nothing is clipped on the way), no sample may pass
// full scale. Hard clipping of the same boost passes it thousands of times.
TEST(Gain, ATwelveDecibelBoostOfEachSampleCallResampledBySoxNeverPassesFullScale) {
    ASSERT_EQ(std::system("sox --version >/dev/null 2>&1"), 0) << "SoX is needed (scripts/install-deps.sh)";
    char folder[] = "/tmp/recplay-gain-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string in = std::string(folder) + "/in.raw", out = std::string(folder) + "/out.f32";
    auto oversAfterSox = [&](const std::vector<std::int16_t>& samples, int rate) {
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        // Halved first, so that SoX's own range does not cut what passes full scale.
        const std::string command = "sox -D -t raw -r 8000 -e signed -b 16 -c 1 " + in +
                                    " -t raw -e floating-point -b 32 " + out + " vol 0.5 rate " + std::to_string(rate) +
                                    " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream result(out, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
        std::vector<float> resampled(bytes.size() / sizeof(float));
        std::memcpy(resampled.data(), bytes.data(), resampled.size() * sizeof(float));
        EXPECT_GT(resampled.size(), samples.size() * 5);
        return std::count_if(resampled.begin(), resampled.end(), [](float v) { return std::fabs(v) > 0.5f; });
    };
    for (const char* name : {"0001.DAT.pcm", "P-0003.DAT.pcm", "V-0002.DAT.pcm"}) {
        SCOPED_TRACE(name);
        const std::vector<std::int16_t> call = ReadCall(name);
        std::vector<std::int16_t> boosted = call, clipped = call;
        ApplyGain(boosted, MaxLinearGain());
        for (std::int16_t& v : clipped)
            v = static_cast<std::int16_t>(std::clamp(std::lround(v * MaxLinearGain()), -32768L, 32767L));
        EXPECT_GT(oversAfterSox(clipped, 48000), 1000) << "the boost is loud enough to matter";
        for (const int rate : {44100, 48000})
            EXPECT_EQ(oversAfterSox(boosted, rate), 0) << rate << " Hz";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace recplay
