#include "player/gain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

TEST(Gain, SamplesScaleAndABoostIsLimitedBelowTheInt16Limits) {
    const std::array<std::int16_t, 8> input = {0, 1000, -1000, 9000, -9000, 32767, -32768, 1};
    const double boost = DbToLinearGain(12.0);
    const struct {
        const char* name;
        double gain;
        std::array<std::int16_t, 8> expected;
    } cases[] = {
        {"silent", 0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"NaN is silent", std::nan(""), {0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative is silent", -2.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"unity", 1.0, input},
        {"half", 0.5, {0, 500, -500, 4500, -4500, 16384, -16384, 0}},
        // Below the knee a boost only scales; above it the limiter bends the peaks under the ceiling.
        {"+12 dB is limited", boost, {0, 3981, -3981, 29524, -29524, 32000, -32000, 4}},
        {"beyond +12 dB is +12 dB", 100.0, {0, 3981, -3981, 29524, -29524, 32000, -32000, 4}},
    };
    for (const auto& c : cases) {
        std::array<std::int16_t, 8> samples = input;
        ApplyGain(samples, c.gain);
        EXPECT_EQ(samples, c.expected) << c.name;
    }
}

// A real call boosted by the most the volume allows: hard clipping would flatten 2.7 % to 4 % of
// its samples; the limiter leaves none at the limits, keeps the order of loudness (no sample
// overtakes a louder one) and leaves everything under the knee exactly scaled.
TEST(Gain, ATwelveDecibelBoostOfACallClipsNoSampleAndLeavesQuietOnesScaled) {
    for (const char* name : {"0001.DAT.pcm", "P-0003.DAT.pcm", "V-0002.DAT.pcm"}) {
        std::ifstream in(std::string(RECPLAY_SAMPLES_DIR "/") + name, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1000u) << name;
        std::vector<std::int16_t> call(bytes.size() / 2);
        for (std::size_t i = 0; i < call.size(); ++i)
            call[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        std::vector<std::int16_t> boosted = call;
        ApplyGain(boosted, MaxLinearGain());
        std::size_t wouldClip = 0;
        for (std::size_t i = 0; i < call.size(); ++i) {
            const double scaled = call[i] * MaxLinearGain();
            wouldClip += std::fabs(scaled) > 32767 ? 1 : 0;
            EXPECT_LT(std::abs(int{boosted[i]}), 32767) << name << " sample " << i;
            if (std::fabs(scaled) <= kLimiterKnee) {
                EXPECT_EQ(boosted[i], static_cast<std::int16_t>(std::nearbyint(scaled))) << name << " sample " << i;
            }
            EXPECT_EQ(boosted[i] > 0, call[i] > 0) << name << " sample " << i;
        }
        EXPECT_GT(wouldClip, call.size() / 100) << name << ": the call is loud enough to have clipped";
        // Monotonic: sorted by the input, the output is sorted too.
        std::vector<std::pair<std::int16_t, std::int16_t>> pairs;
        for (std::size_t i = 0; i < call.size(); ++i)
            pairs.emplace_back(call[i], boosted[i]);
        std::sort(pairs.begin(), pairs.end());
        for (std::size_t i = 1; i < pairs.size(); ++i)
            EXPECT_LE(pairs[i - 1].second, pairs[i].second) << name;
    }
}

// A quiet recording keeps its shape: every sample is the scaled one, so a boost changes the level only.
TEST(Gain, AQuietSignalIsOnlyScaledAtAnyGain) {
    std::vector<std::int16_t> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(std::lround(4000 * std::sin(2 * 3.141592653589793 * 440 * i / 8000.0)));
    for (const double gain : {0.25, 1.0, 2.0, MaxLinearGain()}) {
        std::vector<std::int16_t> out = tone;
        ApplyGain(out, gain);
        for (std::size_t i = 0; i < tone.size(); ++i)
            ASSERT_EQ(out[i], static_cast<std::int16_t>(std::nearbyint(tone[i] * gain))) << gain << " at " << i;
    }
}

}  // namespace
}  // namespace recplay
