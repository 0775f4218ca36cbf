// Speech segments and loudness on signals whose truth is known: a real call's speech around
// silences of known length, line hiss, clicks and tones.
#include "analysis/recording_analysis.h"

#include <gtest/gtest.h>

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

using test::Hiss;
using test::Join;
using test::Samples;
using test::Scaled;
using test::Silence;
using test::SpeechSample;
using test::Tone;
constexpr std::int64_t kRate = test::kSignalRate;
constexpr std::int64_t kEdgeSlack = kRate / 10;  // 100 ms

// Where a sample's speech ends: after its last 10 ms louder than -50 dBFS (its tail is near silence).
std::int64_t SpeechEnd(const Samples& speech) {
    std::int64_t end = 0;
    for (std::size_t at = 0; at + 80 <= speech.size(); at += 80) {
        double sum = 0;
        for (std::size_t i = at; i < at + 80; ++i)
            sum += static_cast<double>(speech[i]) * speech[i];
        if (10 * std::log10(sum / 80 / (32768.0 * 32768.0) + 1e-10) > -50)
            end = static_cast<std::int64_t>(at + 80);
    }
    return end;
}

// 1 ms clicks at full scale, two a second.
Samples Clicks(double seconds) {
    Samples samples = Silence(seconds);
    for (std::size_t at = 0; at < samples.size(); at += kRate / 2)
        for (std::size_t i = 0; i < 8 && at + i < samples.size(); ++i)
            samples[at + i] = i % 2 == 0 ? 20000 : -20000;
    return samples;
}

void Mix(Samples& into, const Samples& other) {
    for (std::size_t i = 0; i < into.size() && i < other.size(); ++i)
        into[i] = static_cast<std::int16_t>(std::clamp(into[i] + other[i], -32768, 32767));
}

RecordingAnalysis& Analyse(RecordingAnalysis& analysis, const Samples& samples, std::size_t piece = 1000) {
    for (std::size_t at = 0; at < samples.size(); at += piece)
        analysis.Feed(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
    analysis.Finish();
    return analysis;
}

struct Speech {
    std::int64_t begin, end;
};

struct Case {
    const char* what;
    Samples samples;
    std::vector<Speech> truth;  // stretches of speech; everything else is silence
};

TEST(RecordingAnalysisTest, FindsTheSpeechAndNothingElseWithinATenthOfASecond) {
    const Samples a = SpeechSample("0001.DAT.pcm"), b = SpeechSample("P-0003.DAT.pcm");
    const std::int64_t aEnd = SpeechEnd(a), bEnd = SpeechEnd(b);
    const auto n = [](const Samples& s) { return static_cast<std::int64_t>(s.size()); };
    const std::int64_t bAt = n(a) + 8 * kRate;
    Samples hissy = Join({a, Silence(8), b});
    Mix(hissy, Hiss(static_cast<double>(hissy.size()) / kRate, -45));
    Samples loudHiss = Join({a, Silence(8), b});
    Mix(loudHiss, Hiss(static_cast<double>(loudHiss.size()) / kRate, -32));

    const Case cases[] = {
        {"speech, 8 s of silence, speech", Join({a, Silence(8), b}), {{0, aEnd}, {bAt, bAt + bEnd}}},
        {"the same under line hiss at -45 dBFS", hissy, {{0, aEnd}, {bAt, bAt + bEnd}}},
        {"the same under hiss 12 dB below the speech", loudHiss, {{0, aEnd}, {bAt, bAt + bEnd}}},
        {"the same 20 dB quieter", Scaled(Join({a, Silence(8), b}), -20), {{0, aEnd}, {bAt, bAt + bEnd}}},
        {"silence, then speech", Join({Silence(2), a}), {{2 * kRate, 2 * kRate + aEnd}}},
        {"clicks between speech", Join({a, Clicks(8), b}), {{0, aEnd}, {bAt, bAt + bEnd}}},
        {"hiss starting and stopping in silence", Join({Silence(3), Hiss(8, -35), Silence(3)}), {}},
        {"a minute of hiss", Hiss(60, -30, 2), {}},
        {"digital silence", Silence(10), {}},
        {"a steady tone", Tone(10, 425, -20), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingAnalysis analysis;
        Analyse(analysis, c.samples);
        const std::vector<SpeechSegment> found = analysis.Segments();
        // Every segment lies in a stretch of speech, and each stretch starts and ends a segment.
        for (const SpeechSegment& s : found) {
            bool inside = false;
            for (const Speech& t : c.truth)
                inside |= s.beginSample >= t.begin - kEdgeSlack && s.endSample <= t.end + kEdgeSlack;
            EXPECT_TRUE(inside) << s.beginSample / 8 << "-" << s.endSample / 8 << " ms is not speech";
        }
        for (const Speech& t : c.truth) {
            bool begins = false, ends = false;
            for (const SpeechSegment& s : found) {
                begins |= std::abs(s.beginSample - t.begin) <= kEdgeSlack;
                ends |= std::abs(s.endSample - t.end) <= kEdgeSlack;
            }
            EXPECT_TRUE(begins) << "speech at " << t.begin / 8 << " ms";
            EXPECT_TRUE(ends) << "speech ending at " << t.end / 8 << " ms";
        }
        EXPECT_EQ(analysis.Summary().NoSpeech(), c.truth.empty());
    }
}

TEST(RecordingAnalysisTest, SumsUpSpeechSilenceAndTheLongestPause) {
    const Samples a = SpeechSample("V-0002.DAT.pcm");
    RecordingAnalysis analysis;
    Analyse(analysis, Join({Silence(1), a, Silence(12), a}));
    const AnalysisSummary s = analysis.Summary();
    EXPECT_EQ(s.samples, 8000 + 2 * static_cast<std::int64_t>(a.size()) + 12 * 8000);
    EXPECT_NEAR(s.LongestSilenceSeconds(), 12 + static_cast<double>(a.size() - SpeechEnd(a)) / kRate, 0.2);
    EXPECT_NEAR(s.SpeechSeconds() + s.SilenceShare() * s.Seconds(), s.Seconds(), 1e-9);
    EXPECT_GT(s.SilenceShare(), 13.0 / s.Seconds());
    EXPECT_FALSE(s.NoSpeech());
}

TEST(RecordingAnalysisTest, MeasuresLoudnessAndTruePeakAndNothingOnSilence) {
    // A sine's loudness is its power less 3 dB when K-weighting passes it flat (near 1 kHz).
    RecordingAnalysis tone;
    Analyse(tone, Tone(10, 997, -20));
    ASSERT_TRUE(tone.Summary().integratedLufs.has_value());
    EXPECT_NEAR(*tone.Summary().integratedLufs, -23.0, 0.3);
    ASSERT_TRUE(tone.Summary().truePeakDbtp.has_value());
    EXPECT_NEAR(*tone.Summary().truePeakDbtp, -20.0, 0.2);

    // The same call 20 dB quieter measures 20 LU lower.
    const Samples call = SpeechSample("0001.DAT.pcm");
    RecordingAnalysis loud, quiet;
    Analyse(loud, call);
    Analyse(quiet, Scaled(call, -20));
    EXPECT_NEAR(*loud.Summary().integratedLufs - *quiet.Summary().integratedLufs, 20.0, 0.2);

    for (const Samples& nothing : {Samples{}, Silence(5)}) {
        RecordingAnalysis analysis;
        const AnalysisSummary s = Analyse(analysis, nothing).Summary();
        EXPECT_FALSE(s.integratedLufs.has_value());
        EXPECT_FALSE(s.truePeakDbtp.has_value());
        EXPECT_TRUE(s.NoSpeech());
        EXPECT_EQ(DescribeAnalysis(s), "no speech");
        EXPECT_EQ(s.SilenceShare(), nothing.empty() ? 0.0 : 1.0);
    }
}

TEST(RecordingAnalysisTest, SegmentsAreReadableWhileTheAnalysisGoesOnAndAPieceSizeChangesNothing) {
    const Samples call = Join({SpeechSample("0001.DAT.pcm"), Silence(5), SpeechSample("V-0002.DAT.pcm")});
    RecordingAnalysis whole, bySample;
    Analyse(whole, call, call.size());
    for (std::size_t at = 0; at < call.size(); ++at) {
        bySample.Feed(std::span(call).subspan(at, 1));
        if (at == call.size() / 2) {
            EXPECT_FALSE(bySample.Segments().empty()) << "the first part's speech is known before the end";
        }
        if (static_cast<std::int64_t>(at) + 1 == RecordingAnalysis::kLoudnessEverySamples) {
            // A player's gain needs a loudness long before the end; it is the loudness of what came so far.
            RecordingAnalysis firstPart;
            Analyse(firstPart, Samples(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(at) + 1));
            ASSERT_TRUE(bySample.LoudnessSoFar().has_value());
            EXPECT_NEAR(*bySample.LoudnessSoFar(), *firstPart.Summary().integratedLufs, 0.1);
        }
    }
    bySample.Finish();
    EXPECT_EQ(bySample.LoudnessSoFar(), whole.Summary().integratedLufs);
    EXPECT_EQ(bySample.Segments(), whole.Segments());
    EXPECT_EQ(bySample.SegmentsFrom(1).size(), whole.Segments().size() - 1);
    EXPECT_TRUE(bySample.Finished());
}

// Loud noise is found a second at a time, wherever it is in a recording, and nothing else is:
// speech, in hiss too, clipped speech, tones, hiss, silence, clicks. What the noise is decoded from,
// random or crafted P- or V- bytes, makes no difference; its RMS is told. (Random GSM records decode
// through the GSM synthesis filter to noise whose steps foretell themselves as speech's do, 5.3 dB:
// they are not found here; the content check knows them by their lags.)
TEST(RecordingAnalysisTest, FindsLoudNoiseWhereverItIsAndNothingElse) {
    using F = RecordingFormat;
    const Samples speech = SpeechSample("0001.DAT.pcm");
    Samples inHiss = Join({speech, speech});
    Mix(inHiss, Hiss(static_cast<double>(inHiss.size()) / kRate, -30));
    const struct {
        const char* what;
        Samples samples;
    } sounds[] = {
        {"the GSM call", speech},
        {"the P- call", SpeechSample("P-0003.DAT.pcm")},
        {"the V- call, clipped", Scaled(SpeechSample("V-0002.DAT.pcm"), 12)},
        {"speech in hiss", inHiss},
        {"a 1 kHz tone at -3 dBFS", Tone(10, 1000, -3)},
        {"a 2100 Hz tone at -6 dBFS", Tone(10, 2100, -6)},
        {"hiss at -20 dBFS", Hiss(10, -20)},
        {"clicks", Clicks(5)},
        {"silence", Silence(5)},
    };
    for (const auto& sound : sounds) {
        SCOPED_TRACE(sound.what);
        RecordingAnalysis analysis;
        EXPECT_TRUE(Analyse(analysis, sound.samples).NoiseFrom(0).empty());
    }

    const struct {
        const char* what;
        Samples noise;
    } noises[] = {
        {"random bytes as P-", test::Decode(F::Oki, test::RandomBytes(40000))},
        {"random bytes as V-", test::Decode(F::Ima, test::RandomBytes(40960))},
        {"crafted V-", test::Decode(F::Ima, test::CraftedIma(160))},
        {"crafted P-", test::Decode(F::Oki, test::CraftedOki(40000))},
    };
    for (const auto& n : noises) {
        SCOPED_TRACE(n.what);
        double energy = 0;
        for (const std::int16_t v : n.noise)
            energy += static_cast<double>(v) * v;
        const double rmsDb = 10 * std::log10(energy / static_cast<double>(n.noise.size()) / (32768.0 * 32768.0));
        // Speech, then the noise, then speech: the check of a recording's first bytes sees only speech.
        const Samples recording = Join({speech, n.noise, speech});
        RecordingAnalysis analysis;
        const std::vector<NoiseSpan> found = Analyse(analysis, recording, 777).NoiseFrom(0);
        ASSERT_EQ(found.size(), 1u);
        const auto begin = static_cast<std::int64_t>(speech.size());
        const auto end = begin + static_cast<std::int64_t>(n.noise.size());
        // Every whole second of it is found, and only seconds that hold some of it.
        EXPECT_LE(found[0].beginSample, begin + RecordingAnalysis::kNoiseWindowSamples);
        EXPECT_GT(found[0].beginSample, begin - RecordingAnalysis::kNoiseWindowSamples);
        EXPECT_GE(found[0].endSample, end - RecordingAnalysis::kNoiseWindowSamples);
        EXPECT_LT(found[0].endSample, end + RecordingAnalysis::kNoiseWindowSamples);
        EXPECT_NEAR(found[0].rmsDbfs, rmsDb, 3.0);
        EXPECT_GT(found[0].rmsDbfs, -20.0) << "loud";
    }
}

}  // namespace
}  // namespace recplay
