#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decode/converters.h"
#include "decode/wav.h"
#include "test_files.h"

namespace recplay {
namespace {

using test::Bytes;

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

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

class PcmToWavTest : public test::TempFolderTest {};

TEST_F(PcmToWavTest, WrapsTheSourceUnchanged) {
    std::mt19937 random(1);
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
    EXPECT_FALSE(sink.Begin(kMaxWavDataBytes + 1, &error));
    EXPECT_NE(error.reason.find("too long"), std::string::npos) << error.reason;
    EXPECT_TRUE(sink.Begin(kMaxWavDataBytes, &error));
}

// A sparse source just past the 4 GiB limit must be refused, not wrapped into a lying header.
TEST_F(PcmToWavTest, RefusesSparseSourcePastTheLimit) {
    {
        OutputFile big;
        ASSERT_TRUE(big.Create(Path("big.pcm"), CreateMode::Replace, nullptr));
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
    ASSERT_TRUE(sink.Begin(1000, nullptr));
    const std::int16_t samples[3] = {1, -2, 3};
    ASSERT_TRUE(sink.WriteSamples(samples));
    ASSERT_TRUE(sink.Finish(nullptr));
    ASSERT_TRUE(out.Close());
    const Bytes wav = test::ReadFile(Path("short.wav"));
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(Le32(wav, 4), 42u);
    EXPECT_EQ(Le32(wav, 40), 6u);
    EXPECT_EQ(Le16(wav, 46), 0xFFFE);
}

TEST_F(PcmToWavTest, FullDiskIsAFailure) {
    test::WriteFile(Path("in.pcm"), Bytes(300000, 7));
    FileError error;
    EXPECT_FALSE(PcmToWav(Path("in.pcm"), "/dev/full", &error));
    EXPECT_EQ(error.path, "/dev/full");
    EXPECT_NE(error.reason.find("No space"), std::string::npos) << error.reason;
}

}  // namespace
}  // namespace recplay
