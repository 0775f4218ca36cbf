// Our integrated loudness against libebur128's (the meter our calls were measured with before) on
// signals that test each part: speech (the relative gate), tones where the K-weighting's shelf and
// high pass bend, noise, speech across long silences and very quiet speech (the absolute gate).
#include "analysis/loudness_meter.h"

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

using test::Join;
using test::Samples;
using test::Scaled;
using test::SpeechSample;

// A five-second tone at the given frequency and level.
Samples Tone(double hz, double dbfs) {
    return test::Tone(5, hz, dbfs);
}

Samples Noise(double dbfs) {
    return test::Hiss(5, dbfs, 3);
}

std::optional<double> Oracle(const Samples& samples) {
    // The reference meter: one channel at 8000 Hz, in integrated mode with the histogram variant
    // of gating.
    ebur128_state* meter = ebur128_init(1, 8000, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    ebur128_add_frames_short(meter, samples.data(), samples.size());
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    // -HUGE_VAL both starts lufs and is what libebur128 gives when every block is gated out, as
    // with silence, so that case becomes nullopt to match a LoudnessMeter that reports nothing.
    return std::isfinite(lufs) ? std::optional(lufs) : std::nullopt;
}

TEST(LoudnessMeterTest, EqualsLibebur128WithinATenthOfAnLuInPiecesOfAnySize) {
    const Samples call =
        Join({SpeechSample("0001.DAT.pcm"), SpeechSample("P-0003.DAT.pcm"), SpeechSample("V-0002.DAT.pcm")});
    // Twenty seconds of digital zeros.
    const Samples silence(8000 * 20, 0);
    const struct {
        const char* what;
        Samples samples;
    } cases[] = {
        {"a call", call},
        {"a call between long silences", Join({silence, call, silence, call})},
        {"a call 45 dB down, near the absolute gate", Scaled(call, -45)},
        {"1 kHz at -20 dBFS", Tone(997, -20)},
        {"60 Hz, on the high pass's slope", Tone(60, -10)},
        {"3 kHz, on the shelf", Tone(3000, -20)},
        {"noise at -30 dBFS", Noise(-30)},
        {"a loud tone and a quiet one (the relative gate)", Join({Tone(997, -10), Tone(997, -25), Tone(997, -40)})},
        {"0.3 s, shorter than a block", Samples(call.begin(), call.begin() + 2400)},
        {"silence", silence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<double> oracle = Oracle(c.samples);
        std::optional<double> whole;
        // The first piece size is the whole signal and sets `whole`; every other size must then
        // equal it exactly, not just come within 0.1 LU of the oracle.
        for (const std::size_t piece : {c.samples.size(), std::size_t{1}, std::size_t{777}, std::size_t{8080}}) {
            LoudnessMeter meter;
            for (std::size_t at = 0; at < c.samples.size(); at += piece) {
                meter.Feed(std::span(c.samples).subspan(at, std::min(piece, c.samples.size() - at)));
                // This is true for one piece in each 40000-sample stretch: with one-sample pieces
                // exactly at multiples of 40000, and with 777-sample pieces at the piece that
                // crosses each boundary.
                if (at % 40000 < piece)
                    meter.Integrated();  // a look on the way changes nothing
            }
            const std::optional<double> ours = meter.Integrated();
            ASSERT_EQ(ours.has_value(), oracle.has_value());
            // When neither meter gives a value, as for silence, there is nothing more to compare.
            if (!ours)
                continue;
            EXPECT_NEAR(*ours, *oracle, 0.1);
            if (piece == c.samples.size())
                whole = ours;
            else
                EXPECT_EQ(ours, whole) << "in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace recplay
