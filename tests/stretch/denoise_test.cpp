// Less line hiss, on calls whose speech and hiss are known apart: the sample calls with pauses
// between them and white hiss at 10, 20 and 30 dB below the speech. What is measured is what a
// listener hears: how far the pauses fall, and whether the speech stands as far above the hiss as
// before (its power in the speech over its power in the pauses).
#include "player/denoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/stretch/hissy_call.h"

namespace recplay {
namespace {

using namespace hissy_call;

Samples Denoised(const Samples& in, std::size_t piece, std::span<const std::int16_t> lead = {}) {
    Denoiser denoiser;
    denoiser.Start(lead);
    Samples out(in.size());
    std::size_t got = 0;
    for (std::size_t at = 0; at < in.size(); at += piece) {
        denoiser.Write(std::span(in).subspan(at, std::min(piece, in.size() - at)));
        got += denoiser.Read(std::span(out).subspan(got));
    }
    denoiser.Finish();
    got += denoiser.Read(std::span(out).subspan(got));
    EXPECT_EQ(got, in.size()) << "every sample comes out once";
    EXPECT_EQ(denoiser.Ready(), 0u);
    return out;
}

TEST(Denoise, PausesFallByTenDecibelsAtTenDecibelsSnrAndTheSpeechStandsNoLessAboveTheHiss) {
    const Call call = PausesAndSpeech();
    const struct {
        double snrDb;
        double leastFallDb;  // of the pauses
    } cases[] = {{10, 10}, {20, 10}, {30, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snrDb);
        const Samples noisy = WithHiss(call, c.snrDb);
        const Samples out = Denoised(noisy, 333);
        const Levels before = Measure(noisy, call), after = Measure(out, call);
        std::printf("SNR %.0f dB: pauses %.1f -> %.1f dBFS, speech over pauses %.1f -> %.1f dB\n", c.snrDb,
                    before.pauseDb, after.pauseDb, before.speechDb - before.pauseDb, after.speechDb - after.pauseDb);
        EXPECT_LT(after.pauseDb, before.pauseDb - c.leastFallDb);
        EXPECT_GE(after.speechDb - after.pauseDb, before.speechDb - before.pauseDb);
        EXPECT_GT(after.speechDb, before.speechDb - 3) << "the speech itself stays";
        // From its first second on: the first pause, less its first 0.25 s, falls as far.
        EXPECT_LT(Db(Power(out, 2000, 8000)), Db(Power(noisy, 2000, 8000)) - c.leastFallDb + 1);
    }
    // Silence stays silence.
    const Samples silence(16000, 0);
    EXPECT_EQ(Denoised(silence, 1000), silence);
}

// Sample k out is sample k in: nothing comes late (the suppressor's own delay is taken out), and
// the pieces it is written in change nothing.
TEST(Denoise, NothingIsLateAndPiecesChangeNothing) {
    const Call call = PausesAndSpeech();
    const Samples noisy = WithHiss(call, 20);
    const Samples whole = Denoised(noisy, noisy.size());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{79}, std::size_t{1024}})
        EXPECT_EQ(Denoised(noisy, piece), whole) << piece;
    // The clean speech lines up with the output at no lag better than at any other.
    auto correlation = [&](int lag) {
        double sum = 0;
        for (std::size_t i = 100; i + 100 < call.clean.size(); ++i)
            sum += static_cast<double>(call.clean[i]) * whole[static_cast<std::size_t>(static_cast<int>(i) + lag)];
        return sum;
    };
    for (const int lag : {-48, -8, -1, 1, 8, 48})
        EXPECT_GT(correlation(0), correlation(lag)) << lag;
}

// Started in the middle of a pause with the second before as its lead (a player's seek), it works
// at once: every eighth of the first half second falls by 10 dB.
TEST(Denoise, ASecondOfLeadPrimesItForTheFirstSamples) {
    const Call call = PausesAndSpeech();
    const Samples noisy = WithHiss(call, 10);
    const std::size_t seek = call.speech[1].first - 12000;  // 1.5 s into the second pause
    ASSERT_GT(seek, static_cast<std::size_t>(Denoiser::kPrimeSamples));
    const Samples rest(noisy.begin() + static_cast<std::ptrdiff_t>(seek), noisy.end());
    const Samples primed =
        Denoised(rest, 500, std::span(noisy).subspan(seek - Denoiser::kPrimeSamples, Denoiser::kPrimeSamples));
    for (std::size_t at = 0; at < 4000; at += 1000) {
        SCOPED_TRACE(at);
        EXPECT_LT(Db(Power(primed, at, at + 1000)), Db(Power(rest, at, at + 1000)) - 10);
    }
}

}  // namespace
}  // namespace recplay
