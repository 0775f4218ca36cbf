#include "player/gain.h"

#include <gtest/gtest.h>

#include <array>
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

TEST(Gain, SamplesScaleAndSaturateAtTheInt16LimitsWithoutWrapping) {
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
        {"+12 dB clips at the limits", boost, {0, 3981, -3981, 32767, -32768, 32767, -32768, 4}},
        {"beyond +12 dB is +12 dB", 100.0, {0, 3981, -3981, 32767, -32768, 32767, -32768, 4}},
    };
    for (const auto& c : cases) {
        std::array<std::int16_t, 8> samples = input;
        ApplyGain(samples, c.gain);
        EXPECT_EQ(samples, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace recplay
