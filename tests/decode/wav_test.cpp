/*
 * Tests building and reading WAV headers and the PcmToWav path that writes them. MakeWavHeader
 * gives a 44-byte header for 16-bit mono PCM at 8000 per second. ParseWavHeader takes header bytes
 * plus the real file size and walks the chunks to the data, filling a WavLayout or a reason for
 * refusing. PcmToWav and WavFileSink write through an OutputFile; Begin takes the declared data
 * length and Finish corrects the header to what was actually written. Files go in a fresh
 * temporary folder for each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/support/converters.h"
#include "decode/wav.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;

// The top byte is widened to uint32 before the shift, because an int-promoted byte of 128 or more
// shifted by 24 would overflow a signed int.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Lengths count data bytes: the RIFF size is 320 + 36 = 356, and the byte rate is 8000 × 2 = 16000
// with a block align of 2.
TEST(WavHeader, DescribesSixteenBitMonoAt8000) {
    const auto a = MakeWavHeader(320);
    const Bytes h(a.begin(), a.end());
    EXPECT_EQ(std::memcmp(&h[0], "RIFF", 4), 0);
    EXPECT_EQ(Le32(h, 4), 356u);
    EXPECT_EQ(std::memcmp(&h[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(h, 16), 16u);
    EXPECT_EQ(Le16(h, 20), 1);
    EXPECT_EQ(Le16(h, 22), 1);
    EXPECT_EQ(Le32(h, 24), 8000u);
    EXPECT_EQ(Le32(h, 28), 16000u);
    EXPECT_EQ(Le16(h, 32), 2);
    EXPECT_EQ(Le16(h, 34), 16);
    EXPECT_EQ(std::memcmp(&h[36], "data", 4), 0);
    EXPECT_EQ(Le32(h, 40), 320u);
}

// Reading back: the chunk list up to "data", and the file's size over the header's word.
TEST(ParseWavHeader, FindsTheSamplesPastOtherChunksAndTrustsTheFileSizeOverTheHeader) {
    const auto canonical = MakeWavHeader(1600);
    Bytes head(canonical.begin(), canonical.begin() + 36);
    // An odd-sized LIST chunk (padded to even) between "fmt " and "data".
    const std::uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // The data chunk now starts at 44 + 12 = 56: an 8-byte chunk header, 3 bytes of data and 1 pad
    // byte.
    head.insert(head.end(), std::begin(list), std::end(list));
    head.insert(head.end(), canonical.begin() + 36, canonical.end());

    WavLayout layout;
    std::string reason;
    EXPECT_TRUE(ParseWavHeader(head, head.size() + 1600, &layout, &reason)) << reason;
    EXPECT_EQ(layout.dataOffset, 56);
    // 1600 data bytes / 2 bytes per sample = 800.
    EXPECT_EQ(layout.sampleCount, 800);
    // A file cut short gives what it holds, down to the last whole sample.
    EXPECT_TRUE(ParseWavHeader(head, head.size() + 1001, &layout, &reason)) << reason;
    // 1001 bytes hold 500 whole samples; the odd byte is dropped.
    EXPECT_EQ(layout.sampleCount, 500);
    // A header whose size word was left at its maximum (a writer still going) gives the file's part.
    const auto growing = MakeWavHeader(0xFFFFFFFFu);
    EXPECT_TRUE(ParseWavHeader(growing, kWavHeaderBytes + 3200, &layout, &reason)) << reason;
    EXPECT_EQ(layout.dataOffset, 44);
    // The count comes from the 3200 bytes in the file, not from the size word: 3200 / 2 = 1600.
    EXPECT_EQ(layout.sampleCount, 1600);

    // WAVE_FORMAT_EXTENSIBLE naming PCM is PCM.
    Bytes extensible(canonical.begin(), canonical.begin() + 12);
    const std::uint8_t fmt[] = {'f',  'm',  't', ' ', 40, 0, 0,    0, 0xFE, 0xFF, 1,  0,    0x40, 0x1F, 0,    0,
                                0x80, 0x3E, 0,   0,   2,  0, 16,   0, 22,   0,    16, 0,    4,    0,    0,    0,
                                1,    0,    0,   0,   0,  0, 0x10, 0, 0x80, 0,    0,  0xAA, 0,    0x38, 0x9B, 0x71};
    extensible.insert(extensible.end(), std::begin(fmt), std::end(fmt));
    extensible.insert(extensible.end(), canonical.begin() + 36, canonical.end());
    // The sample count again comes from the file size: 1600 / 2 = 800.
    EXPECT_TRUE(ParseWavHeader(extensible, extensible.size() + 1600, &layout, &reason)) << reason;
    EXPECT_EQ(layout.sampleCount, 800);
}

TEST(ParseWavHeader, TellsWhyAFileCannotBePlayed) {
    const auto canonical = MakeWavHeader(1600);
    // Copies the canonical header and overwrites the given bytes at an offset. The offsets used
    // are 16 for the format chunk size, 20 for the format, 22 for channels, 24 for the rate, and
    // 32–34 for block align and bits.
    const auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes h(canonical.begin(), canonical.end());
        std::copy(bytes.begin(), bytes.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
        return h;
    };
    Bytes dataFirst(canonical.begin(), canonical.begin() + 12);
    dataFirst.insert(dataFirst.end(), canonical.begin() + 36, canonical.end());
    // A chunk before the format that ends past the bytes read: 100 bytes, and one of 4 GiB.
    Bytes junk(canonical.begin(), canonical.begin() + 12);
    const std::uint8_t junkHeader[] = {'J', 'U', 'N', 'K', 100, 0, 0, 0};
    junk.insert(junk.end(), std::begin(junkHeader), std::end(junkHeader));
    Bytes hugeJunk = junk;
    // Sets the JUNK chunk's size word to 0xFFFFFFFF.
    std::fill(hugeJunk.begin() + 16, hugeJunk.end(), 0xFF);
    const struct {
        const char* what;
        Bytes head;
        std::uint64_t fileSize;
        const char* reason;
    } cases[] = {
        {"too short", Bytes(canonical.begin(), canonical.begin() + 11), 11, "The file is not a RIFF/WAVE file"},
        {"not RIFF", with(0, {'R', 'I', 'F', 'X'}), 3244, "The file is not a RIFF/WAVE file"},
        {"no data", Bytes(canonical.begin(), canonical.begin() + 36), 36, "The WAV file has no data chunk"},
        {"no format", Bytes(canonical.begin(), canonical.begin() + 12), 12, "The WAV file has no format chunk"},
        {"data first", dataFirst, 3244, "The WAV file's data comes before its format chunk"},
        {"format cut at the end", Bytes(canonical.begin(), canonical.begin() + 30), 30,
         "The WAV file's format chunk is cut short"},
        {"format too short", with(16, {14}), 3244, "The WAV file's format chunk is too short"},
        {"stereo", with(22, {2}), 3244,
         "The WAV file holds format 1, 2 channel(s), 8000 samples per second, 16 bits; only 16-bit mono PCM at 8000 "
         "samples per second can be played"},
        {"44.1 kHz", with(24, {0x44, 0xAC}), 3244,
         "The WAV file holds format 1, 1 channel(s), 44100 samples per second, 16 bits; only 16-bit mono PCM at "
         "8000 samples per second can be played"},
        {"8 bits", with(32, {1, 0, 8}), 3244,
         "The WAV file holds format 1, 1 channel(s), 8000 samples per second, 8 bits; only 16-bit mono PCM at 8000 "
         "samples per second can be played"},
        {"a-law", with(20, {6}), 3244,
         "The WAV file holds format 6, 1 channel(s), 8000 samples per second, 16 bits; only 16-bit mono PCM at 8000 "
         "samples per second can be played"},
        {"header past what was read", junk, 1u << 20, "The WAV file's header is too long"},
        {"chunk header past what was read", Bytes(canonical.begin(), canonical.begin() + 40), 3244,
         "The WAV file's header is too long"},
        {"chunk past the end of the file", hugeJunk, 1u << 20, "The WAV file has no data chunk"},
    };
    // Every case must fail, with exactly the given reason. For example, "header past what was
    // read" fails because a 100-byte chunk runs past the 20 bytes given while the file is 1 MiB
    // long.
    for (const auto& c : cases) {
        WavLayout layout;
        std::string reason;
        EXPECT_FALSE(ParseWavHeader(c.head, c.fileSize, &layout, &reason)) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

class PcmToWavTest : public test::TempFolderTest {};

TEST_F(PcmToWavTest, WrapsTheSourceUnchanged) {
    std::mt19937 random(1);
    // The sizes include empty, odd-length and large sources. The header must show the length
    // exactly, and the bytes must follow it unchanged from offset 44.
    for (const std::size_t length : {std::size_t{0}, std::size_t{320}, std::size_t{1010}, std::size_t{7000},
                                     std::size_t{7001}, std::size_t{200001}}) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        Bytes pcm(length);
        for (auto& b : pcm)
            b = static_cast<std::uint8_t>(random());
        test::WriteFile(Path("in.pcm"), pcm);
        FileError error;
        ASSERT_TRUE(PcmToWav(Path("in.pcm"), Path("out.wav"), &error)) << error.reason;
        const Bytes wav = test::ReadFile(Path("out.wav"));
        ASSERT_EQ(wav.size(), length + 44);
        EXPECT_EQ(Le32(wav, 4), length + 36);
        EXPECT_EQ(Le32(wav, 40), length);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
    }
}

TEST_F(PcmToWavTest, RefusesDataTooLongForTheHeader) {
    OutputFile out;
    ASSERT_TRUE(out.Create(Path("x.wav"), CreateMode::Replace, nullptr));
    WavFileSink sink(out);
    FileError error;
    // Begin refuses a declared data length one byte over the limit and accepts the limit itself.
    EXPECT_FALSE(sink.Begin(kMaxWavDataBytes + 1, &error));
    EXPECT_NE(error.reason.find("too long"), std::string::npos) << error.reason;
    EXPECT_TRUE(sink.Begin(kMaxWavDataBytes, &error));
}

// A sparse source just past the 4 GiB limit must be refused, not wrapped into a lying header.
TEST_F(PcmToWavTest, RefusesSparseSourcePastTheLimit) {
    {
        OutputFile big;
        ASSERT_TRUE(big.Create(Path("big.pcm"), CreateMode::Replace, nullptr));
        // Writing one byte at offset kMaxWavDataBytes makes the file one byte longer than the
        // limit without writing the bytes before it.
        ASSERT_TRUE(big.WriteAt(kMaxWavDataBytes, Bytes{1}));
        ASSERT_TRUE(big.Close());
    }
    FileError error;
    EXPECT_FALSE(PcmToWav(Path("big.pcm"), Path("big.wav"), &error));
    EXPECT_NE(error.reason.find("too long"), std::string::npos) << error.reason;
}

TEST_F(PcmToWavTest, HeaderIsCorrectedWhenTheDataEndsEarly) {
    OutputFile out;
    ASSERT_TRUE(out.Create(Path("short.wav"), CreateMode::Replace, nullptr));
    WavFileSink sink(out);
    // Declares 1000 data bytes but writes only 3 samples, so Finish must rewrite the sizes from
    // what was written.
    ASSERT_TRUE(sink.Begin(1000, nullptr));
    const std::int16_t samples[3] = {1, -2, 3};
    ASSERT_TRUE(sink.WriteSamples(samples));
    ASSERT_TRUE(sink.Finish(nullptr));
    ASSERT_TRUE(out.Close());
    const Bytes wav = test::ReadFile(Path("short.wav"));
    // The file is 44 + 6 = 50 bytes, the RIFF size is 6 + 36 = 42, and the data size is 6.
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(Le32(wav, 4), 42u);
    EXPECT_EQ(Le32(wav, 40), 6u);
    // The second sample, −2, stored little-endian right after the first.
    EXPECT_EQ(Le16(wav, 46), 0xFFFE);
}

TEST_F(PcmToWavTest, FullDiskIsAFailure) {
    test::WriteFile(Path("in.pcm"), Bytes(300000, 7));
    FileError error;
    // Writes to /dev/full fail with ENOSPC, so the error must name that path and say there is no
    // space.
    EXPECT_FALSE(PcmToWav(Path("in.pcm"), "/dev/full", &error));
    EXPECT_EQ(error.path, "/dev/full");
    EXPECT_NE(error.reason.find("No space"), std::string::npos) << error.reason;
}

}  // namespace
}  // namespace recplay
