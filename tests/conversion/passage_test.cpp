// A passage of a recording: its samples are the plain conversion's in its range, redacted spans hold
// only the tone or zeros with their fades, nothing past the passage's end is decoded, a bad request
// is refused before anything is written, and a recording that changes meanwhile fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversion/passage.h"
#include "decode/recording.h"
#include "tests/support/files.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;

// Keeps what it is given; may run a hook after the first piece.
class CollectingWriter final : public AudioWriter {
public:
    // Records the announced length so the test can check that the passage size was given before
    // any samples.
    bool Begin(std::uint64_t expectedSamples, FileError*) override {
        begun = expectedSamples;
        return true;
    }
    bool WriteSamples(std::span<const std::int16_t> piece) override {
        samples.insert(samples.end(), piece.begin(), piece.end());
        // The hook runs once, after the first piece, and is then cleared so that later pieces
        // leave the file alone.
        if (afterFirst) {
            afterFirst();
            afterFirst = nullptr;
        }
        return true;
    }
    bool Finish(FileError*) override {
        finished = true;
        return true;
    }
    std::uint64_t begun = 0;
    bool finished = false;
    std::vector<std::int16_t> samples;
    std::function<void()> afterFirst;
};

class VectorSink final : public PcmSink {
public:
    bool WriteSamples(std::span<const std::int16_t> s) override {
        samples.insert(samples.end(), s.begin(), s.end());
        return true;
    }
    std::vector<std::int16_t> samples;
};

// Decodes the whole file with the format its name picks. This is the reference every passage
// sample must match outside its redacted spans.
std::vector<std::int16_t> PlainConversion(const std::string& path) {
    InputFile in;
    FileError error;
    EXPECT_TRUE(in.Open(path, &error)) << error.reason;
    VectorSink sink;
    EXPECT_TRUE(DecodeRecording(in, FormatForPath(path), sink, nullptr, &error)) << error.reason;
    return sink.samples;
}

// The tone as a signal, not as the table it is made from: 1 kHz, peak a tenth of full scale.
int ToneAt(std::uint64_t k) {
    // 3276.8 is a tenth of 32768. At 1 kHz and 8000 samples per second one period is 8 samples,
    // and k counts from the span's start.
    return static_cast<int>(std::lround(3276.8 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(k) / 8000.0)));
}

struct Sample {
    const char* name;
    RecordingFormat format;
};
constexpr Sample kSamples[] = {
    {"P-0003.DAT", RecordingFormat::Oki}, {"V-0002.DAT", RecordingFormat::Ima}, {"0001.DAT", RecordingFormat::Gsm}};

class PassageTest : public test::TempFolderTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(PassageTest, SamplesAreThePlainConversionsAndSpansHoldOnlyTheFillAndItsFades) {
    const std::string path = test::SamplePath(GetParam().name);
    const std::vector<std::int16_t> plain = PlainConversion(path);
    // More than 4000 samples keeps the fixed offsets in the cases (up to 1001, and n - 700) inside
    // the recording.
    ASSERT_GT(plain.size(), 4000u);
    const std::uint64_t n = plain.size();
    const std::uint64_t spp = LayoutOf(GetParam().format).samplesPerPiece;
    struct Case {
        SampleSpan passage;
        std::vector<SampleSpan> redact;
    };
    const std::vector<Case> cases = {
        {{0, n}, {}},
        {{1, 2}, {}},                                                // one sample, off every piece edge
        {{spp - 1, 3 * spp + 7}, {{spp + 3, spp + 60}}},             // a span shorter than two fades
        {{100, n - 3}, {{90, 400}, {1000, 1001}, {n - 50, n - 3}}},  // spans cut by the passage's edges
        {{n - 700, n}, {{n - 600, n}}},
    };
    for (const RedactFill fill : {RedactFill::Beep, RedactFill::Silence}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.passage.start) + "-" + std::to_string(c.passage.end) +
                         (fill == RedactFill::Beep ? " beep" : " silence"));
            PassageRequest request{c.passage, false, c.redact, fill};
            ASSERT_EQ(CheckPassage(request, n), "");
            InputFile in;
            FileError error;
            ASSERT_TRUE(in.Open(path, &error));
            CollectingWriter writer;
            Bytes read;
            // The byte callback collects what is read from the source, so the test can check it
            // sees the whole file once.
            const PassageResult r = DrivePassage(
                in, GetParam().format, request, writer,
                [&](std::span<const std::uint8_t> bytes) { read.insert(read.end(), bytes.begin(), bytes.end()); },
                StatusOf(path));
            ASSERT_TRUE(r.ok) << r.error.reason;
            EXPECT_TRUE(writer.finished);
            EXPECT_EQ(writer.begun, c.passage.end - c.passage.start);
            ASSERT_EQ(writer.samples.size(), c.passage.end - c.passage.start);
            EXPECT_EQ(read, test::ReadFile(path)) << "every byte of the source, once, in order";
            // Decoded no further than the passage's end; IMA's blocks stand alone, so only its own.
            const std::uint64_t lastPiece = (c.passage.end + spp - 1) / spp;
            const std::uint64_t firstPiece = GetParam().format == RecordingFormat::Ima ? c.passage.start / spp : 0;
            EXPECT_EQ(r.stats.pieces, lastPiece - firstPiece);
            // Outside the spans each sample must equal the plain conversion. Silence spans hold
            // zero, and beep spans hold the tone indexed from the span's start.
            for (std::uint64_t at = c.passage.start; at < c.passage.end; ++at) {
                const std::int16_t got = writer.samples[at - c.passage.start];
                const auto span = std::find_if(c.redact.begin(), c.redact.end(),
                                               [&](const SampleSpan& s) { return s.start <= at && at < s.end; });
                if (span == c.redact.end()) {
                    ASSERT_EQ(got, plain[at]) << "at " << at;
                    continue;
                }
                if (fill == RedactFill::Silence) {
                    ASSERT_EQ(got, 0) << "at " << at;
                    continue;
                }
                const std::uint64_t k = at - span->start;
                // The distance to the nearer end of the span is 0 on its first and last sample.
                const std::uint64_t edge = std::min(k, span->end - 1 - at);
                const int tone = ToneAt(k);
                // Samples at least kRedactFadeSamples from both ends must be the exact tone.
                // Inside the fade only the bound, the sign and a zero edge are checked.
                if (edge >= kRedactFadeSamples) {
                    ASSERT_EQ(got, tone) << "at " << at;
                } else {
                    // The fade: never louder than the tone, same sign, silent at the very edge.
                    ASSERT_LE(std::abs(got), std::abs(tone)) << "at " << at;
                    ASSERT_GE(got * tone, 0) << "at " << at;
                    if (edge == 0) {
                        ASSERT_EQ(got, 0) << "at " << at;
                    }
                }
            }
        }
    }
}

TEST_P(PassageTest, ARecordingThatGrowsWhileExportedFailsAndIsNotFinished) {
    const std::string path = Path(GetParam().name);
    // Works on a copy in the temporary folder, so growing it leaves the sample untouched.
    test::WriteFile(path, test::ReadFile(test::SamplePath(GetParam().name)));
    const std::uint64_t n = SamplesForSourceBytes(GetParam().format, std::filesystem::file_size(path));
    PassageRequest request{{0, n / 2}, false, {}, RedactFill::Beep};
    ASSERT_EQ(CheckPassage(request, n), "");
    InputFile in;
    FileError error;
    // The status is taken before opening; DrivePassage compares the file against it to notice the
    // change.
    const std::optional<PathStatus> before = StatusOf(path);
    ASSERT_TRUE(in.Open(path, &error));
    CollectingWriter writer;
    // After the first piece is written, one piece's worth of bytes is appended, so the source
    // grows mid-export.
    writer.afterFirst = [&] {
        std::ofstream grow(path, std::ios::binary | std::ios::app);
        grow << std::string(LayoutOf(GetParam().format).pieceBytes, '\x55');
    };
    const PassageResult r = DrivePassage(
        in, GetParam().format, request, writer, [](std::span<const std::uint8_t>) {}, before);
    // The run fails as Changed, and Finish is never called, so no complete-looking output is left.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.error.kind, FileErrorKind::Changed);
    EXPECT_NE(r.error.reason.find("changed while it was exported"), std::string::npos) << r.error.reason;
    EXPECT_FALSE(writer.finished);
}

INSTANTIATE_TEST_SUITE_P(Encodings, PassageTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& p) {
                             return std::string(LayoutOf(p.param.format).name);
                         });

// CheckPassage returns an empty string to accept, otherwise a reason with times as H:MM:SS.mmm.
// 100 samples (12.5 ms) show as .012, and 79992 as 9.999 s. Spans that only touch pass because
// ends are exclusive. {0,801} and {800,1600} share one sample and are named in start order.
TEST(PassageCheck, BadPassagesAndSpansAreRefusedWithTheirReason) {
    struct Case {
        PassageRequest request;
        const char* says;  // empty: accepted
    };
    const std::uint64_t n = 80000;  // 10 s
    const Case cases[] = {
        {{{0, n}, false, {}}, ""},
        {{{0, 0}, true, {{10, 20}, {20, 30}}}, ""},  // spans that touch do not overlap
        {{{8000, 8000}, false, {}}, "ends before it starts"},
        {{{9000, 8000}, false, {}}, "ends before it starts"},
        {{{0, n + 1}, false, {}}, "ends after the recording (0:00:10.000 long)"},
        {{{0, n}, false, {{100, 50}}}, "the redacted span 0:00:00.012-0:00:00.006 ends before it starts"},
        {{{0, 8000}, false, {{n - 8, n + 8}}}, "the redacted span 0:00:09.999-0:00:10.001 ends after the recording"},
        {{{0, n}, false, {{800, 1600}, {0, 801}}},
         "the redacted spans 0:00:00.000-0:00:00.100 and "
         "0:00:00.100-0:00:00.200 overlap"},
    };
    for (Case c : cases) {
        const std::string why = CheckPassage(c.request, n);
        // An empty expectation demands exactly no reason; any other needs only to appear within
        // the reason.
        if (*c.says == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// Times are seconds, M:SS or H:MM:SS, with at most three decimals, so 1.0001 is refused. Later
// fields must stay below 60, but the first may exceed it, as in 90:00. Signs, empty text, a
// trailing dot, letters and four fields are refused.
TEST(PassageTimes, ClockTimesAndSecondsAreMillisecondsExactly) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        {"0", 0},
        {"75", 75000},
        {"75.25", 75250},
        {"1:02:03.250", 3723250},
        {"2:03.5", 123500},
        {"90:00", 5400000},
        {"0.001", 1},
        {"1.0001", std::nullopt},
        {"1:60", std::nullopt},
        {"1:00:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {"a", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseTimeMs(c.text), c.ms) << c.text;
    // A range needs both ends around "-", and a single time is refused.
    EXPECT_EQ(ParseTimeRangeMs("1:00-1:30.5"), (std::pair<std::uint64_t, std::uint64_t>{60000, 90500}));
    EXPECT_EQ(ParseTimeRangeMs("1:00"), std::nullopt);
    EXPECT_EQ(TimeTextMs(3723250), "1:02:03.250");
    // 1500 ms at 8 samples per millisecond is sample 12000.
    EXPECT_EQ(SampleAtMs(ParseTimeMs("1.5").value()), 12000u) << "round(1.5 * 8000)";
}

}  // namespace
}  // namespace recplay
