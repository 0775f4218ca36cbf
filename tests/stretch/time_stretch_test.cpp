/*
 * Tests TimeStretch by feeding it recordings and measuring what comes out with sound_measures: the
 * pitch stays put, the output lasts the recording's length divided by the rate, the speech
 * spectrum keeps its shape, and QueuedInputSamples tracks the recording position being heard. A
 * parameterised table runs a tone and the bundled speech at five rates. Single tests cover
 * sample-exact passthrough at rate 1, queue accounting, rate changes mid-stream, clamping of the
 * asked rate and Clear. Play follows the order the tests rely on: Write a chunk, Read until
 * nothing is ready, and at the end Flush and drain once more.
 */
#include "player/time_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sound_measures.h"

namespace recplay {
namespace {

using sound_measures::kSampleRate;

// The bundled calls one after another: about 30 s of two voices.
const std::vector<std::int16_t>& Speech() {
    // Built on the first call and shared by every test after it, so the three files are read only
    // once per run.
    static const std::vector<std::int16_t> speech = [] {
        std::vector<std::int16_t> all;
        for (const char* name : {"0001.DAT.pcm", "V-0002.DAT.pcm", "P-0003.DAT.pcm"}) {
            const auto part = sound_measures::ReadPcm(std::string(RECPLAY_SAMPLES_DIR) + "/" + name);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return speech;
}

struct Played {
    std::vector<std::int16_t> output;
    bool positionsMonotonic = true;  // recording position heard never went back nor beyond what was written
};

// Feeds 20 ms at a time and reads whatever is ready after each write, as the playback engine does.
Played Play(TimeStretch& stretch, std::span<const std::int16_t> input) {
    Played played;
    // Read fills at most this many samples per call, so readAll keeps calling until it returns 0.
    std::vector<std::int16_t> buffer(1024);
    std::int64_t written = 0;
    std::int64_t lastPosition = 0;
    auto readAll = [&] {
        while (const std::size_t n = stretch.Read(buffer)) {
            played.output.insert(played.output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            // Position heard = recording samples written minus those still queued; e.g. 320
            // written with 200 queued puts the listener at recording sample 120.
            const std::int64_t position = written - stretch.QueuedInputSamples();
            if (position < lastPosition || position > written) {
                played.positionsMonotonic = false;
            }
            lastPosition = position;
        }
    };
    // 160 samples is 20 ms at 8000 Hz; the last chunk may be shorter, and subspan is given its
    // exact length.
    for (std::size_t at = 0; at < input.size(); at += 160) {
        const auto chunk = input.subspan(at, std::min<std::size_t>(160, input.size() - at));
        stretch.Write(chunk);
        written += static_cast<std::int64_t>(chunk.size());
        readAll();
    }
    // Flush releases what the stretcher still holds back; without it the tail would be lost, the
    // length check would fall short and the queue would not reach 0.
    stretch.Flush();
    readAll();
    return played;
}

// The parameter is the playback rate.
class RateTable : public testing::TestWithParam<double> {};

TEST_P(RateTable, ToneKeepsItsPitchAndTakesTheRecordingsTimeDividedByTheRate) {
    const double rate = GetParam();
    const auto tone = sound_measures::Tone(220.0, 4.0);
    TimeStretch stretch;
    stretch.SetRate(rate);
    const Played played = Play(stretch, tone);

    EXPECT_NEAR(sound_measures::MedianPitch(played.output) / 220.0, 1.0, 0.02);
    // Output length times rate should equal the input length within 3 %: a 4 s tone (32000
    // samples) at rate 2 should give about 16000 samples.
    EXPECT_NEAR(static_cast<double>(played.output.size()) * rate / static_cast<double>(tone.size()), 1.0, 0.03);
    EXPECT_TRUE(played.positionsMonotonic);
    EXPECT_EQ(stretch.QueuedInputSamples(), 0);
}

TEST_P(RateTable, SpeechKeepsItsPitchSpectrumAndTiming) {
    const double rate = GetParam();
    const auto& speech = Speech();
    TimeStretch stretch;
    stretch.SetRate(rate);
    const Played played = Play(stretch, speech);

    // AlignedPitchRatio compares output frame t with recording frame t * rate, so a kept or
    // dropped sound does not shift the measure.
    EXPECT_NEAR(sound_measures::AlignedPitchRatio(speech, played.output, rate), 1.0, 0.02);
    // The long-term spectrum keeps its shape within a decibel or so: the voice sounds like itself.
    EXPECT_LT(sound_measures::SpectrumShapeDistanceDb(sound_measures::AverageSpectrumDb(speech),
                                                      sound_measures::AverageSpectrumDb(played.output)),
              1.5);
    EXPECT_NEAR(static_cast<double>(played.output.size()) * rate / static_cast<double>(speech.size()), 1.0, 0.03);
    EXPECT_TRUE(played.positionsMonotonic);
    EXPECT_EQ(stretch.QueuedInputSamples(), 0);
}

std::string RateName(const testing::TestParamInfo<double>& rate) {
    std::string name = "x";
    name += std::to_string(std::lround(rate.param * 100));
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTable, testing::Values(0.5, 1.0, 1.5, 2.0, 3.0), RateName);

TEST(TimeStretch, AtNormalSpeedEverySampleComesOutUnchangedAndAtOnce) {
    const auto& speech = Speech();
    TimeStretch stretch;
    // Going to 2.0 and back checks that returning to rate 1 still gives passthrough.
    stretch.SetRate(2.0);
    stretch.SetRate(1.0);
    std::vector<std::int16_t> buffer(200);
    for (std::size_t at = 0; at + buffer.size() <= speech.size(); at += buffer.size()) {
        const auto chunk = std::span(speech).subspan(at, buffer.size());
        stretch.Write(chunk);
        // At rate 1 the whole chunk counts as queued until it is read, and the read returns it
        // unchanged.
        EXPECT_EQ(stretch.QueuedInputSamples(), static_cast<std::int64_t>(chunk.size()));
        ASSERT_EQ(stretch.Read(buffer), buffer.size());
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), chunk.begin())) << "at sample " << at;
        EXPECT_EQ(stretch.QueuedInputSamples(), 0);
    }
}

TEST(TimeStretch, QueuedInputCountsRecordingTimeNotYetHeard) {
    const auto tone = sound_measures::Tone(220.0, 1.0);
    TimeStretch stretch;
    // At rate 2 each output sample stands for two recording samples.
    stretch.SetRate(2.0);
    stretch.Write(tone);
    const auto ready = static_cast<std::int64_t>(stretch.ReadySamples());
    // More than 100 must be ready, so the read of 100 below is filled.
    ASSERT_GT(ready, 100);
    EXPECT_EQ(stretch.QueuedInputSamples(), static_cast<std::int64_t>(tone.size()));

    std::vector<std::int16_t> buffer(100);
    ASSERT_EQ(stretch.Read(buffer), buffer.size());
    // 100 output samples at rate 2 move the position on by 200 recording samples.
    EXPECT_EQ(stretch.QueuedInputSamples(), static_cast<std::int64_t>(tone.size()) - 200);
}

// Speed changes while playing: each part keeps its own rate, the parts follow in order, and the
// position heard ends exactly at the end of the recording.
TEST(TimeStretch, RateChangesApplyToWhatIsWrittenAfterThem) {
    const auto tone = sound_measures::Tone(220.0, 2.0);
    const double rates[] = {2.0, 1.0, 3.0, 0.5, 1.5};
    TimeStretch stretch;
    std::vector<std::int16_t> output;
    std::vector<std::int16_t> buffer(4096);
    double expected = 0.0;
    for (const double rate : rates) {
        stretch.SetRate(rate);
        // Every rate in the list lies inside the clamp range, so it is kept exactly.
        EXPECT_EQ(stretch.Rate(), rate);
        stretch.Write(tone);
        // Each pass adds 16000 / rate; over the five rates 8000 + 16000 + 5333.3 + 32000 + 10666.7
        // = 72000 samples.
        expected += static_cast<double>(tone.size()) / rate;
        // Read half of what is ready so runs of several rates are queued at once.
        const std::size_t half = stretch.ReadySamples() / 2;
        // Reads at most half of what is ready, and never more than the buffer holds.
        const std::size_t n = stretch.Read(std::span(buffer).first(std::min(half, buffer.size())));
        output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    stretch.Flush();
    while (const std::size_t n = stretch.Read(buffer)) {
        output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_NEAR(static_cast<double>(output.size()) / expected, 1.0, 0.03);
    EXPECT_NEAR(sound_measures::MedianPitch(output) / 220.0, 1.0, 0.02);
    EXPECT_EQ(stretch.QueuedInputSamples(), 0);
}

TEST(TimeStretch, RateIsClampedToHalfToThreeTimes) {
    const struct {
        double asked;
        double kept;
    } cases[] = {{0.1, 0.5},
                 {0.5, 0.5},
                 {1.25, 1.25},
                 {3.0, 3.0},
                 {7.0, 3.0},
                 {-1.0, 0.5},
                 {std::numeric_limits<double>::infinity(), 3.0},
                 {std::nan(""), 1.0}};
    for (const auto& c : cases) {
        TimeStretch stretch;
        // Each case starts from rate 2, so a NaN yielding 1.0 shows it falls back to 1 rather than
        // keeping the previous rate.
        stretch.SetRate(2.0);
        stretch.SetRate(c.asked);
        EXPECT_EQ(stretch.Rate(), c.kept) << c.asked;
    }
}

TEST(TimeStretch, ClearDropsEverythingBufferedAndStartsAfresh) {
    const auto tone = sound_measures::Tone(220.0, 1.0);
    const auto other = sound_measures::Tone(300.0, 1.0);
    std::vector<std::int16_t> buffer(20000);

    // Reference output: a new stretcher given only the 300 Hz tone at 1.5. Its output, about 8000
    // / 1.5 ≈ 5333 samples, fits in the 20000-sample buffer.
    TimeStretch fresh;
    fresh.SetRate(1.5);
    fresh.Write(other);
    fresh.Flush();
    const std::vector<std::int16_t> expected(buffer.begin(),
                                             buffer.begin() + static_cast<std::ptrdiff_t>(fresh.Read(buffer)));

    for (const double rate : {1.0, 1.5}) {
        TimeStretch stretch;
        stretch.SetRate(rate);
        stretch.Write(tone);
        // Some output is consumed first, so Clear runs on a stretcher that is part way through its
        // input.
        ASSERT_EQ(stretch.Read(std::span(buffer).first(100)), 100u);
        stretch.Clear();
        EXPECT_EQ(stretch.ReadySamples(), 0u);
        EXPECT_EQ(stretch.QueuedInputSamples(), 0);
        EXPECT_EQ(stretch.Read(buffer), 0u);
        // Clear empties the buffers but keeps the rate.
        EXPECT_EQ(stretch.Rate(), rate);

        stretch.SetRate(1.5);
        stretch.Write(other);
        stretch.Flush();
        const std::vector<std::int16_t> after(buffer.begin(),
                                              buffer.begin() + static_cast<std::ptrdiff_t>(stretch.Read(buffer)));
        // The output must match the reference sample for sample, so nothing left over from the
        // cleared 220 Hz tone may reach it, whether the rate before was 1.0 or 1.5.
        EXPECT_EQ(after, expected) << "after clearing at rate " << rate;
    }
}

}  // namespace
}  // namespace recplay
