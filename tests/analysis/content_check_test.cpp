// Whether bytes look like the encoding a name chooses, held to a labelled table: real sounds as a
// recorder writes them (tones, DTMF, fax signals, hold music, loud and clipped speech, silence, hiss;
// P- and V- codes found by search through our decoders, GSM records by libgsm's encoder), and noise
// of every kind (random bytes, a program's bytes, other encodings, and noise crafted to pass the
// code statistics a simpler check counts). No real sound may raise an alarm, and no noise may pass.
#include "analysis/content_check.h"

#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>

#include "decode/gsm/gsm_decoder.h"
#include "tests/support/crafted_noise.h"
#include "tests/support/recording_encoders.h"
#include "tests/support/test_files.h"
#include "tests/support/test_signals.h"

namespace recplay {
namespace {

using F = RecordingFormat;
using test::Bytes;
using test::CraftedGsm;
using test::CraftedIma;
using test::CraftedOki;
using test::RandomBytes;
using test::Samples;

// Reads one of the bundled sample recordings whole, by its name in the sample folder.
Bytes Sample(const std::string& name) {
    return test::ReadFile(test::SamplePath(name));
}

// Dense data between runs of zero fill, as in a program's or a database's file.
Bytes DataWithZeroRuns() {
    Bytes bytes = RandomBytes(64 * 1024);
    // The first 1024 of every 2048 bytes are zeroed, so 64 KiB becomes 32 alternating runs of 1
    // KiB of zeros and 1 KiB of random data.
    for (std::size_t at = 0; at < bytes.size(); at += 2048)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1024, 0);
    return bytes;
}

// A program's own bytes, as much of them as the check reads.
Bytes ProgramBytes() {
    // Reads /bin/ls, so the test needs a Unix-like system with that file; anything past
    // kContentCheckBytes is dropped.
    Bytes bytes = test::ReadFile("/bin/ls");
    bytes.resize(std::min<std::size_t>(bytes.size(), kContentCheckBytes));
    return bytes;
}

// ---- real sounds ----

Samples Sum(std::initializer_list<Samples> parts) {
    // The result is as long as the longest part, and shorter parts add only to its start; each sum
    // is clamped to the int16 range, so two loud tones clip instead of wrapping around.
    Samples all(
        std::max_element(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.size() < b.size(); })->size());
    for (const Samples& part : parts)
        for (std::size_t i = 0; i < part.size(); ++i)
            all[i] = static_cast<std::int16_t>(std::clamp(all[i] + part[i], -32768, 32767));
    return all;
}

// DTMF digits, 100 ms each with 100 ms between, each tone at `dbfs`.
Samples Dtmf(double seconds, double dbfs) {
    static constexpr double kLow[] = {697, 770, 852, 941}, kHigh[] = {1209, 1336, 1477, 1633};
    Samples all;
    // Digits are added until the length reaches seconds * 8000; each digit takes 1600 samples, so
    // 10 s gives exactly 50 digits and 80000 samples.
    for (int digit = 0; static_cast<double>(all.size()) < seconds * 8000; ++digit) {
        const Samples both =
            Sum({test::Tone(0.1, kLow[digit % 4], dbfs), test::Tone(0.1, kHigh[(digit / 4) % 4], dbfs)});
        all.insert(all.end(), both.begin(), both.end());
        const Samples gap = test::Silence(0.1);
        all.insert(all.end(), gap.begin(), gap.end());
    }
    return all;
}

// A fax machine calling: 1100 Hz for 0.5 s every 3.5 s.
Samples FaxCalling(double seconds) {
    Samples all;
    // Only whole 3.5 s cycles are added, so asking for 20 s gives six cycles, 168000 samples or 21
    // s.
    while (static_cast<double>(all.size()) < seconds * 8000) {
        for (const Samples& part : {test::Tone(0.5, 1100, -6), test::Silence(3.0)})
            all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// V.21 at 300 bit/s, 1650 and 1850 Hz with a continuous phase, as fax machines negotiate.
Samples FaxV21(double seconds) {
    // The fixed seed keeps the bit sequence, and so the encoded bytes, the same on every run.
    std::mt19937 random(3);
    Samples all(static_cast<std::size_t>(seconds * 8000));
    double phase = 0;
    int bit = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i % 27 == 0)  // 8000 / 300, near enough
            bit = static_cast<int>(random() & 1U);
        // The phase keeps accumulating across bit changes, so switching frequency leaves no jump
        // in the waveform; the amplitude of 16384 is half of full scale.
        phase += 2 * std::numbers::pi * (bit ? 1650 : 1850) / 8000;
        all[i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(phase)));
    }
    return all;
}

// Hold music: three-note chords with two overtones each, a new chord every half second.
Samples HoldMusic(double seconds) {
    static constexpr double kChords[][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    Samples all(static_cast<std::size_t>(seconds * 8000));
    for (std::size_t i = 0; i < all.size(); ++i) {
        // i / 4000 changes the chord every half second, cycling through the four chords; the
        // envelope falls from 1 at each chord's start to exp(-1.5), about 0.22, at its end.
        const auto& chord = kChords[(i / 4000) % 4];
        const double t = static_cast<double>(i) / 8000;
        const double envelope = std::exp(-3.0 * static_cast<double>(i % 4000) / 8000);
        double v = 0;
        for (const double hz : chord)
            for (int overtone = 1; overtone <= 3; ++overtone)
                v += std::sin(2 * std::numbers::pi * hz * overtone * t) / overtone;
        // The nine partials sum to at most 3 * (1 + 1/2 + 1/3) = 5.5, and 5.5 * 4500 = 24750, so
        // the cast never overflows int16.
        all[i] = static_cast<std::int16_t>(std::lround(4500 * envelope * v));
    }
    return all;
}

Samples LoudSpeech() {
    Samples speech = test::SpeechSample("0001.DAT.pcm");
    // This finds the largest absolute sample; the gain 20 * log10(32000 / peak) brings it to
    // 32000, so a peak of 8000 gets about +12 dB.
    const int peak = std::abs(
        *std::max_element(speech.begin(), speech.end(), [](int a, int b) { return std::abs(a) < std::abs(b); }));
    return test::Scaled(speech, 20 * std::log10(32000.0 / peak));
}

Samples ClippedSpeech() {
    Samples speech = test::SpeechSample("V-0002.DAT.pcm");
    for (std::int16_t& v : speech)
        v = static_cast<std::int16_t>(std::clamp(std::lround(v * 4.0), -32768L, 32767L));
    return speech;
}

Bytes Gsm(const Samples& samples) {
    // Each call makes a fresh encoder, so the same samples always encode to the same bytes.
    gsm handle = gsm_create();
    Bytes bytes;
    std::array<gsm_signal, kGsmFrameSamples> frame{};
    // Only whole frames of kGsmFrameSamples are encoded, and a trailing partial frame is dropped;
    // each record is kGsmFrameBytes plus the pad byte.
    for (std::size_t at = 0; at + kGsmFrameSamples <= samples.size(); at += kGsmFrameSamples) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), kGsmFrameSamples, frame.begin());
        std::array<gsm_byte, kGsmFrameBytes> coded{};
        gsm_encode(handle, frame.data(), coded.data());
        bytes.insert(bytes.end(), coded.begin(), coded.end());
        bytes.push_back(0);  // the record's last byte, which the decoder does not read
    }
    gsm_destroy(handle);
    return bytes;
}

// One table entry: a label for the trace, the bytes, the encoding the name chooses, the expected
// verdict, and the other encoding the check should report, empty when none should be named.
struct Row {
    std::string what;
    Bytes bytes;
    F named;
    bool plausible;
    std::optional<F> looksLike;
};

std::vector<Row> RealSounds() {
    const struct {
        const char* what;
        Samples samples;
        // Chooses which sounds also get a GSM row besides the P- and V- rows every sound gets.
        bool gsmToo;
    } sounds[] = {
        {"1 kHz at -3 dBFS, 30 s", test::Tone(30, 1000, -3), true},
        {"1 kHz at -6 dBFS, 30 s", test::Tone(30, 1000, -6), false},
        {"fax answer 2100 Hz at -3 dBFS", test::Tone(20, 2100, -3), true},
        {"fax answer 2100 Hz at -6 dBFS", test::Tone(20, 2100, -6), false},
        {"a 3 kHz tone at -1 dBFS", test::Tone(10, 3000, -1), false},
        {"DTMF, each tone at -9 dBFS", Dtmf(10, -9), true},
        {"DTMF, each tone at -3 dBFS, clipped", Dtmf(10, -3), false},
        {"a fax calling (1100 Hz beeps)", FaxCalling(20), false},
        {"fax negotiation (V.21)", FaxV21(10), true},
        {"hold music (chords)", HoldMusic(20), true},
        {"loud speech, peaks at full scale", LoudSpeech(), true},
        {"clipped speech (+12 dB)", ClippedSpeech(), true},
        {"speech in hiss at 10 dB SNR", Sum({LoudSpeech(), test::Hiss(8, -25)}), false},
        {"silence", test::Silence(10), true},
        {"hiss at -50 dBFS", test::Hiss(10, -50), false},
    };
    std::vector<Row> rows;
    for (const auto& sound : sounds) {
        // Each real sound is encoded as it would be recorded and named with its own encoding, so
        // every row expects plausible with no other encoding named.
        rows.push_back({std::string("P- ") + sound.what, test::EncodeOki(sound.samples), F::Oki, true, {}});
        rows.push_back({std::string("V- ") + sound.what, test::EncodeIma(sound.samples), F::Ima, true, {}});
        if (sound.gsmToo)
            rows.push_back({std::string("GSM ") + sound.what, Gsm(sound.samples), F::Gsm, true, {}});
    }
    rows.push_back({"the GSM sample call", Sample("0001.DAT"), F::Gsm, true, {}});
    rows.push_back({"the P- sample call", Sample("P-0003.DAT"), F::Oki, true, {}});
    rows.push_back({"the V- sample call", Sample("V-0002.DAT"), F::Ima, true, {}});
    return rows;
}

std::vector<Row> Noise() {
    // Real recordings and tones named with the wrong encoding expect the check to name their true
    // one, while random, program, zero-fill and crafted bytes expect no encoding to be named.
    const Bytes gsm = Sample("0001.DAT"), oki = Sample("P-0003.DAT"), ima = Sample("V-0002.DAT");
    const Bytes okiTone = test::EncodeOki(test::Tone(10, 1000, -6)),
                imaTone = test::EncodeIma(test::Tone(10, 1000, -6));
    const Bytes gsmTone = Gsm(test::Tone(10, 2100, -3));
    return {
        {"random bytes named P-", RandomBytes(50000), F::Oki, false, {}},
        {"random bytes named V-", RandomBytes(50000), F::Ima, false, {}},
        {"random bytes named GSM", RandomBytes(50000), F::Gsm, false, {}},
        {"a program named P-", ProgramBytes(), F::Oki, false, {}},
        {"a program named V-", ProgramBytes(), F::Ima, false, {}},
        {"a program named GSM", ProgramBytes(), F::Gsm, false, {}},
        {"data and zero runs named GSM", DataWithZeroRuns(), F::Gsm, false, {}},
        {"data and zero runs named P-", DataWithZeroRuns(), F::Oki, false, {}},
        {"data and zero runs named V-", DataWithZeroRuns(), F::Ima, false, {}},
        {"zero fill named GSM", Bytes(20000), F::Gsm, false, {}},
        {"the GSM call named P-", gsm, F::Oki, false, F::Gsm},
        {"the GSM call named V-", gsm, F::Ima, false, F::Gsm},
        {"the V- call named GSM", ima, F::Gsm, false, F::Ima},
        {"the V- call named P-", ima, F::Oki, false, F::Ima},
        {"the P- call named GSM", oki, F::Gsm, false, F::Oki},
        {"the P- call named V-", oki, F::Ima, false, F::Oki},
        {"a P- tone named V-", okiTone, F::Ima, false, F::Oki},
        {"a P- tone named GSM", okiTone, F::Gsm, false, F::Oki},
        {"a V- tone named P-", imaTone, F::Oki, false, F::Ima},
        {"a V- tone named GSM", imaTone, F::Gsm, false, F::Ima},
        {"a GSM tone named P-", gsmTone, F::Oki, false, F::Gsm},
        {"a GSM tone named V-", gsmTone, F::Ima, false, F::Gsm},
        {"crafted V-: valid headers, 29 % of codes 7/15", CraftedIma(500), F::Ima, false, {}},
        {"crafted P-: step index held at 36..39", CraftedOki(60000), F::Oki, false, {}},
        {"crafted GSM: random records with the signature", CraftedGsm(3000), F::Gsm, false, {}},
    };
}

TEST(ContentCheckTest, NoRealSoundRaisesAnAlarm) {
    for (const Row& row : RealSounds()) {
        SCOPED_TRACE(row.what);
        const ContentCheck check = CheckContent(row.named, row.bytes);
        EXPECT_TRUE(check.plausible) << DescribeContentCheck(check);
        // A plausible file with audio gives an empty description, and bytesChecked equal to the
        // size shows that each of these inputs is read in full.
        EXPECT_EQ(DescribeContentCheck(check), "");
        EXPECT_EQ(check.bytesChecked, row.bytes.size());
    }
}

TEST(ContentCheckTest, EveryNoiseIsCaughtAndAnotherEncodingIsNamedOnlyWhenItIsOne) {
    for (const Row& row : Noise()) {
        SCOPED_TRACE(row.what);
        const ContentCheck check = CheckContent(row.named, row.bytes);
        EXPECT_FALSE(check.plausible);
        EXPECT_EQ(check.looksLike, row.looksLike);
        // The expected message takes one of two forms, depending on whether the row expects
        // another encoding to be named.
        const std::string said = row.looksLike
                                     ? std::string("content looks like ") + EncodingLabel(*row.looksLike) +
                                           ", name says " + EncodingLabel(row.named)
                                     : std::string("content does not look like ") + EncodingLabel(row.named) + " audio";
        EXPECT_EQ(DescribeContentCheck(check), said);
        // No noise row is called "no audio"; every one is long enough to be judged.
        EXPECT_FALSE(check.noAudio);
    }
}

TEST(ContentCheckTest, TooLittleToJudgeIsNoAlarmAndLessThanAPieceIsNoAudio) {
    const Bytes gsm = Sample("0001.DAT"), oki = Sample("P-0003.DAT"), ima = Sample("V-0002.DAT");
    const struct {
        const char* what;
        Bytes bytes;
        F named;
        std::string said;
    } cases[] = {
        // Zero fill is silence as P- or V- codes.
        {"zero fill named P-", Bytes(20000), F::Oki, ""},
        {"zero fill named V-", Bytes(20000), F::Ima, ""},
        // Less than a second of loud sound is not called noise.
        {"a little noise named P-", RandomBytes(200), F::Oki, ""},
        {"a little crafted noise named V-", CraftedIma(12), F::Ima, ""},
        {"empty", Bytes(), F::Gsm, "no audio"},
        {"less than a GSM record", Bytes(gsm.begin(), gsm.begin() + 33), F::Gsm, "no audio"},
        {"less than a V- block", Bytes(ima.begin(), ima.begin() + 255), F::Ima, "no audio"},
        {"less than a P- piece", Bytes(oki.begin(), oki.begin() + 79), F::Oki, "no audio"},
    };
    // All of these pass; only the empty input and the three inputs shorter than one unit give "no
    // audio", and the noAudio flag must agree with the description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ContentCheck check = CheckContent(c.named, c.bytes);
        EXPECT_TRUE(check.plausible);
        EXPECT_EQ(DescribeContentCheck(check), c.said);
        EXPECT_EQ(check.noAudio, c.said == "no audio");
    }
}

TEST(ContentCheckTest, ARecordWithoutSignatureHereAndThereOrCutShortAtTheEndIsStillGsm) {
    Bytes gsm = Sample("0001.DAT");
    // Zeroes the first byte of every third 34-byte record (records 0, 3, 6, ...) and then cuts 20
    // bytes off the end, so the last record is incomplete.
    for (std::size_t record = 0; record < gsm.size() / 34; record += 3)
        gsm[record * 34] = 0x00;
    gsm.resize(gsm.size() - 20);
    EXPECT_TRUE(CheckContent(F::Gsm, gsm).plausible);
}

TEST(ContentCheckTest, PiecesOfAnySizeGiveTheVerdictOfTheWhole) {
    std::vector<Bytes> inputs = {Sample("0001.DAT"), Sample("P-0003.DAT"), Sample("V-0002.DAT"), CraftedIma(100),
                                 CraftedOki(20000)};
    for (const Bytes& bytes : inputs) {
        for (const F named : {F::Oki, F::Ima, F::Gsm}) {
            const ContentCheck whole = CheckContent(named, bytes);
            ContentChecker checker(named);
            // Steps follow step % 97 + 7: 1, 8, 15, ... 99, then 9, 16, ..., never more than 103,
            // so pieces split records and blocks at ever-changing offsets.
            for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step % 97 + 7)
                checker.Feed(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
            const ContentCheck pieces = checker.Result();
            // Only the verdict and the named encoding must match; bytesChecked and the description
            // are not compared.
            EXPECT_EQ(pieces.plausible, whole.plausible);
            EXPECT_EQ(pieces.looksLike, whole.looksLike);
        }
    }
}

// Gives each test an empty temporary folder, with Path naming files inside it.
class ContentCheckFileTest : public test::TempFolderTest {};

TEST_F(ContentCheckFileTest, AFileIsJudgedByItsNameAndItsFirstBytes) {
    const std::string renamed = Path("P-renamed.DAT");
    test::WriteFile(renamed, Sample("0001.DAT"));
    ContentCheck check;
    FileError error;
    // The call returns false and fills error only when the file cannot be read; a GSM recording
    // named P- still reads fine and reports the mismatch.
    ASSERT_TRUE(CheckRecordingFile(renamed, &check, &error)) << error.reason;
    EXPECT_EQ(DescribeContentCheck(check), "content looks like GSM, name says P-");

    // A real recording followed by garbage passes on what the first bytes show.
    Bytes grown = Sample("V-0002.DAT");
    const Bytes noise = RandomBytes(100000);
    grown.insert(grown.end(), noise.begin(), noise.end());
    test::WriteFile(Path("V-grown.DAT"), grown);
    // The last argument limits the check to the first 36096 bytes, and the test expects those
    // bytes to show only the recording and none of the noise appended after it.
    ASSERT_TRUE(CheckRecordingFile(Path("V-grown.DAT"), &check, &error, 36096));
    EXPECT_TRUE(check.plausible);
    EXPECT_EQ(check.bytesChecked, 36096U);

    EXPECT_FALSE(CheckRecordingFile(Path("missing.DAT"), &check, &error));
    // The reason is the system's error text for a missing file.
    EXPECT_EQ(error.reason, "No such file or directory");
}

}  // namespace
}  // namespace recplay
