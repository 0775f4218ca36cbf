/*
 * Checks the GSM frame unpacker and decoder against a packer built into this file that writes
 * parameters into a record bit by bit. Round trips through GsmUnpackFrame, plus hand-set bytes,
 * show where each field sits. The decoding tests pin the output for one record, then check three
 * things: a record without the 0xD top nibble writes zeros and leaves the state as it was, the
 * record's last byte changes nothing, and a sample file decodes to its reference PCM. The final
 * test checks that GsmDecodeFrames, fed runs of many lengths, leaves the same samples and state
 * after every run as GsmDecodeFrame called record by record.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "tests/support/converters.h"
#include "decode/gsm/gsm_decoder.h"
#include "decode/gsm/gsm_stages.h"

namespace recplay {
namespace {

using Record = std::array<std::uint8_t, kGsmRecordBytes>;
using Block = std::array<std::int16_t, kGsmFrameSamples>;

using FrameParameters = TGsmFrameParameters;

// The packer, written bit by bit from the frame layout: fields MSB first, bytes filled from bit 7.
Record Pack(const FrameParameters& p, std::uint8_t trailer = 0) {
    // The record starts zeroed, so put only ever sets bits and never has to clear one.
    Record record{};
    std::size_t bit = 0;
    // bit counts through the whole record, so bit / 8 picks the byte and 0x80 >> (bit % 8) the
    // position within it. For example, put(0xD, 4) at bit 0 sets bits 7, 6 and 4 of byte 0, giving
    // 0xD0.
    auto put = [&](unsigned value, unsigned width) {
        for (unsigned w = width; w-- > 0; ++bit) {
            if ((value >> w) & 1u)
                record[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        }
    };
    put(0xD, 4);
    for (std::size_t i = 0; i < kGsmLarCount; ++i)
        put(static_cast<unsigned>(p.LARc[i]), kGsmLarcBits[i]);
    for (std::size_t s = 0; s < kGsmSubframes; ++s) {
        put(static_cast<unsigned>(p.Nc[s]), kGsmNcBits);
        put(static_cast<unsigned>(p.bc[s]), kGsmBcBits);
        put(static_cast<unsigned>(p.Mc[s]), kGsmMcBits);
        put(static_cast<unsigned>(p.xmaxc[s]), kGsmXmaxcBits);
        for (const std::int16_t x : p.xMc[s])
            put(static_cast<unsigned>(x), kGsmXMcBits);
    }
    // With the widths used by the maximum-value test, this is 4 + 36 LAR bits + 4 subframes of 56
    // bits (7 + 2 + 2 + 6 + 13 × 3) = 264 bits, which fills exactly the 33 frame bytes.
    EXPECT_EQ(bit, 264u);
    // Byte 33 lies past the 264 packed bits, so the trailer can vary without touching any
    // parameter.
    record[33] = trailer;
    return record;
}

FrameParameters Unpack(const Record& record) {
    FrameParameters p{};
    // Only the first kGsmFrameBytes of the record reach the unpacker; the trailing byte is never
    // offered to it.
    GsmUnpackFrame(std::span(record).first<kGsmFrameBytes>(), p);
    return p;
}

FrameParameters RandomParameters(std::mt19937& rng) {
    // The mask keeps each draw within its field's width, so every drawn value is one the packer
    // can represent exactly.
    auto draw = [&](unsigned bits) { return static_cast<std::int16_t>(rng() & ((1u << bits) - 1u)); };
    FrameParameters p{};
    for (std::size_t i = 0; i < kGsmLarCount; ++i)
        p.LARc[i] = draw(kGsmLarcBits[i]);
    for (std::size_t s = 0; s < kGsmSubframes; ++s) {
        p.Nc[s] = draw(kGsmNcBits);
        p.bc[s] = draw(kGsmBcBits);
        p.Mc[s] = draw(kGsmMcBits);
        p.xmaxc[s] = draw(kGsmXmaxcBits);
        for (auto& x : p.xMc[s])
            x = draw(kGsmXMcBits);
    }
    return p;
}

TEST(GsmUnpackFrame, RoundTripsEveryParameter) {
    std::mt19937 rng(1234);
    for (int n = 0; n < 200; ++n) {
        const FrameParameters p = RandomParameters(rng);
        ASSERT_EQ(Unpack(Pack(p)), p) << "frame " << n;
    }
    // Each value is all ones in its field width, so any bit lost or shifted at the top of a field
    // shows up as a mismatch.
    FrameParameters top{};  // every field at its maximum
    top.LARc = {63, 63, 31, 31, 15, 15, 7, 7};
    top.Nc.fill(127);
    top.bc.fill(3);
    top.Mc.fill(3);
    top.xmaxc.fill(63);
    for (auto& pulses : top.xMc)
        pulses.fill(7);
    EXPECT_EQ(Unpack(Pack(top)), top);
}

TEST(GsmUnpackFrame, FieldsSitWhereTheByteLayoutPutsThem) {
    // Subframe 0 begins at bit 40 (4 signature bits + 36 LAR bits), which is byte 5. Subframe 3
    // begins at byte 26, and its xmaxc follows 11 bits of Nc, bc and Mc.
    Record record{};
    record[0] = 0xDB;   // LARc[0] bits 5..2 = 1011
    record[1] = 0x40;   // LARc[0] bits 1..0 = 01
    record[5] = 0x03;   // Nc[0] = 1, bc[0] bit 1
    record[6] = 0xA0;   // bc[0] bit 0 = 1, Mc[0] = 01
    record[27] = 0x1F;  // xmaxc[3] bits 5..1
    record[28] = 0x80;  // xmaxc[3] bit 0
    record[32] = 0x07;  // xMc[3][12]
    // 0xDB holds the 1101 signature in its top nibble, and the following 1011 combines with the
    // top two bits 01 of 0x40 to give LARc[0] = 101101.
    const FrameParameters p = Unpack(record);
    EXPECT_EQ(p.LARc[0], 0b101101);
    EXPECT_EQ(p.Nc[0], 1);
    EXPECT_EQ(p.bc[0], 3);
    EXPECT_EQ(p.Mc[0], 1);
    EXPECT_EQ(p.xmaxc[3], 63);
    EXPECT_EQ(p.xMc[3][12], 7);
    // The neighbouring pulse stays 0, so the 0x07 in byte 32 belongs only to the last pulse.
    EXPECT_EQ(p.xMc[3][11], 0);
}

TEST(GsmUnpackFrame, FrameWithoutTheSignatureWritesNothing) {
    Record record{};
    record[0] = 0xC5;
    FrameParameters p{};
    // The -1 fill is a value the unpacker never produces, so a write to any of these fields would
    // show in the comparison.
    p.LARc.fill(-1);
    p.xMc[3].fill(-1);
    const FrameParameters before = p;
    GsmUnpackFrame(std::span(record).first<kGsmFrameBytes>(), p);
    EXPECT_EQ(p, before);
}

// A record of 0xD0 and zeros: every parameter 0, decoded from the start state, then once more.
TEST(GsmDecodeFrame, AllZeroParameterRecordFromTheStartState) {
    Record record{};
    record[0] = 0xD0;
    TGsmDecoderState state;
    GsmInitState(state);
    Block samples;
    GsmDecodeFrame(record, samples, state);
    EXPECT_EQ((std::array<std::int16_t, 8>{samples[0], samples[1], samples[2], samples[3], samples[4], samples[5],
                                           samples[6], samples[7]}),
              (std::array<std::int16_t, 8>{-56, -56, -64, -120, -120, -128, -184, -184}));
    EXPECT_EQ(samples[159], -1856);
    // The decoder leaves the lag memory and the postprocessing memory at these values, and the
    // second decode starts from them.
    EXPECT_EQ(state.nrp, 40);
    EXPECT_EQ(state.msr, -925);

    // The same record now yields different samples, because the history, the filter memory and msr
    // carried over from the first call.
    GsmDecodeFrame(record, samples, state);
    EXPECT_EQ((std::array<std::int16_t, 8>{samples[0], samples[1], samples[2], samples[3], samples[4], samples[5],
                                           samples[6], samples[7]}),
              (std::array<std::int16_t, 8>{-2104, -1808, -2152, -1840, -2120, -1872, -2184, -1816}));
    EXPECT_EQ(samples[159], -2984);
    EXPECT_EQ(state.msr, -1491);
}

TEST(GsmDecodeFrame, RecordWithoutSignatureIsSilenceAndLeavesTheStateAlone) {
    std::mt19937 rng(7);
    TGsmDecoderState state;
    GsmInitState(state);
    Block samples;
    // Three decoded frames leave the state away from its initial values, so the check below can
    // tell whether a silent record left it alone.
    for (int n = 0; n < 3; ++n)
        GsmDecodeFrame(Pack(RandomParameters(rng)), samples, state);
    const TGsmDecoderState before = state;

    // None of these has 0xD in its top nibble; 0x0D has it only in the low nibble, and 0xCF and
    // 0xE0 sit next to the signature's range.
    for (const std::uint8_t first : {0x00, 0xC0, 0xCF, 0xE0, 0xFF, 0x0D}) {
        Record record = Pack(RandomParameters(rng));
        record[0] = static_cast<std::uint8_t>(first);
        // The nonzero fill means the all-zero check passes only if the decoder actually wrote the
        // silence.
        samples.fill(1234);
        GsmDecodeFrame(record, samples, state);
        EXPECT_EQ(samples, Block{}) << "first byte " << int{first};
        EXPECT_EQ(state, before) << "first byte " << int{first};
    }
}

TEST(GsmDecodeFrame, TheRecordsLastByteHasNoEffect) {
    std::mt19937 rng(99);
    TGsmDecoderState a;
    TGsmDecoderState b;
    GsmInitState(a);
    GsmInitState(b);
    for (int n = 0; n < 20; ++n) {
        const FrameParameters p = RandomParameters(rng);
        Block sa;
        Block sb;
        // The two decoders get identical parameters and differ only in the trailer byte. The final
        // state comparison covers history that the samples alone might not expose.
        GsmDecodeFrame(Pack(p, 0x00), sa, a);
        GsmDecodeFrame(Pack(p, 0xFF), sb, b);
        ASSERT_EQ(sa, sb);
    }
    EXPECT_EQ(a, b);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DecodeGsmFile, SpeechSampleDecodesToItsReferencePcmEveryTime) {
    const std::string source = std::string(RECPLAY_SAMPLES_DIR) + "/0001.DAT";
    const std::vector<std::uint8_t> reference = ReadWholeFile(source + ".pcm");
    // Expected size is whole records × samples per frame × 2 bytes per 16-bit sample; the integer
    // division drops a partial trailing record.
    ASSERT_EQ(reference.size(), ReadWholeFile(source).size() / kGsmRecordBytes * kGsmFrameSamples * 2);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("gsm_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* name : {"first.pcm", "second.pcm"}) {  // nothing may carry over between files
        const std::string target = (folder / name).string();
        FileError error;
        // Each decode must match the reference independently, which fails if the first decode
        // leaves any state behind for the second.
        ASSERT_TRUE(DecodeGsmFile(source, target, &error)) << error.path << ": " << error.reason;
        const std::vector<std::uint8_t> decoded = ReadWholeFile(target);
        ASSERT_EQ(decoded.size(), reference.size());
        const auto mismatch = std::mismatch(decoded.begin(), decoded.end(), reference.begin());
        EXPECT_TRUE(mismatch.first == decoded.end())
            << name << ": first difference at sample " << (mismatch.first - decoded.begin()) / 2;
    }
    std::filesystem::remove_all(folder);
}

// --- Runs of records ---

std::vector<Record> SampleRecords() {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(std::string(RECPLAY_SAMPLES_DIR) + "/0001.DAT");
    // Integer division drops a trailing partial record, matching the size check used by the file
    // test.
    std::vector<Record> records(bytes.size() / kGsmRecordBytes);
    for (std::size_t n = 0; n < records.size(); ++n)
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(n * kGsmRecordBytes), kGsmRecordBytes, records[n].begin());
    return records;
}

TEST(GsmDecodeFrames, RunsDecodeExactlyAsFrameByFrame) {
    // Speech, where the side-by-side stretches meet the true filter early or late (or are caught up
    // record by record); random frames, whose filters sit in saturation; speech with silent records
    // scattered and in a block, which must leave each stretch's state alone.
    std::mt19937 rng(7);
    const std::vector<Record> speech = SampleRecords();
    // Repeating the speech makes the second copy start from the state the first copy left, rather
    // than from the initial state.
    std::vector<Record> twice = speech;
    twice.insert(twice.end(), speech.begin(), speech.end());
    std::vector<Record> random(1500);
    for (auto& record : random)
        record = Pack(RandomParameters(rng));
    std::vector<Record> gaps = twice;
    // 0x1F has no 0xD top nibble, so every 37th record is silent. The fill below then blanks
    // records 300 to 419 as one block of 120 silent records.
    for (std::size_t n = 0; n < gaps.size(); n += 37)
        gaps[n][0] = 0x1F;
    std::fill(gaps.begin() + 300, gaps.begin() + 420, Record{});
    struct Stream {
        const char* name;
        const std::vector<Record>& records;
    };
    // The streams hold references to the vectors above, which live until the end of the test.
    const Stream streams[] = {{"speech", twice}, {"random", random}, {"silent records", gaps}};
    // Whole streams, and runs just below, at and above the lengths where the decoder changes course
    // (80 records: the shortest run decoded side by side).
    const std::vector<std::size_t> runs[] = {
        {100000}, {79, 80, 1, 81, kGsmRunRecords - 1, kGsmRunRecords, kGsmRunRecords + 1, 2 * kGsmRunRecords + 1}};

    for (const Stream& stream : streams) {
        // The reference decode keeps the state after each record, so a run ending at any record
        // can be checked against the frame-by-frame state at that point.
        std::vector<std::int16_t> expected(stream.records.size() * kGsmFrameSamples);
        std::vector<TGsmDecoderState> expectedStates(stream.records.size() + 1);  // after n records
        GsmInitState(expectedStates[0]);
        for (std::size_t n = 0; n < stream.records.size(); ++n) {
            expectedStates[n + 1] = expectedStates[n];
            GsmDecodeFrame(stream.records[n], std::span(expected).subspan(n * kGsmFrameSamples).first<kGsmFrameSamples>(),
                           expectedStates[n + 1]);
        }
        for (const std::vector<std::size_t>& lengths : runs) {
            // The 12345 fill exposes any sample a run leaves unwritten.
            std::vector<std::int16_t> samples(expected.size(), 12345);
            TGsmDecoderState state;
            GsmInitState(state);
            std::size_t done = 0;
            for (std::size_t i = 0; done < stream.records.size(); ++i) {
                // Lengths repeat in order and the last run is cut to what remains. With {100000},
                // one call decodes the whole stream; with the second list, runs go 79, 80, 1, 81
                // and so on.
                const std::size_t n = std::min(lengths[i % lengths.size()], stream.records.size() - done);
                const std::size_t silent =
                    GsmDecodeFrames({stream.records[done].data(), n * kGsmRecordBytes},
                                    std::span(samples).subspan(done * kGsmFrameSamples, n * kGsmFrameSamples), state);
                EXPECT_EQ(silent, static_cast<std::size_t>(std::count_if(
                                      stream.records.begin() + static_cast<std::ptrdiff_t>(done),
                                      stream.records.begin() + static_cast<std::ptrdiff_t>(done + n),
                                      [](const Record& r) { return !GsmHasSignature(r[0]); })));
                done += n;
                // The state is checked after every run, not only at the end, so a run that leaves
                // wrong state and recovers later is still caught.
                ASSERT_TRUE(state == expectedStates[done]) << stream.name << ", after " << done << " records";
            }
            const auto mismatch = std::mismatch(samples.begin(), samples.end(), expected.begin());
            EXPECT_TRUE(mismatch.first == samples.end())
                << stream.name << " in runs of " << lengths.front() << "...: first difference at sample "
                << (mismatch.first - samples.begin());
        }
    }
}

}  // namespace
}  // namespace recplay
