/*
 * Tests the OKI and IMA ADPCM decoders and the file converters built on them. OKI tests start
 * either from OkiInitState or from a given predictor and step index, then compare the samples and
 * the state left behind; the block decoder is checked against the per-code nibble decoder, whose
 * results it must match times 16. IMA tests build one block (a 4-byte header with the first sample
 * and the step index word, followed by the codes) and compare it with a plain textbook IMA loop.
 * They also check that blocks decode independently and that the two-block decoder matches two
 * single calls. ConverterLengths writes random files into a temporary folder and checks that the
 * output size counts only whole pieces.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/converters.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;

// Each byte holds two 4-bit codes, so the output has two samples per byte. The state is passed by
// reference, so a later call continues where this one stopped.
std::vector<std::int16_t> DecodeOkiBytes(const Bytes& bytes, TOkiAdpcmState& state) {
    std::vector<std::int16_t> out(2 * bytes.size());
    OkiDecodeBlock(bytes, out, state);
    return out;
}

// The samples expected from one byte, and the predictor and step index it should leave in the
// state.
struct OkiByteCase {
    std::uint8_t byte;
    std::int16_t first, second;
    std::int16_t predictor, stepIndex;
};

// The second sample is always the final predictor times 16, for example 92 × 16 = 1472 for 0x77.
// For 0x08 the high nibble 0 comes first and gives 32; the low nibble 8 then brings the predictor
// back to 0.
TEST(OkiAdpcm, SingleBytesFromTheStartState) {
    const OkiByteCase cases[] = {
        {0x00, 32, 64, 4, 0},
        {0x77, 480, 1472, 92, 16},
        {0xF0, -480, -416, -26, 7},
        {0x08, 32, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
        TOkiAdpcmState state{};
        OkiInitState(state);
        const auto samples = DecodeOkiBytes({c.byte}, state);
        EXPECT_EQ(samples[0], c.first);
        EXPECT_EQ(samples[1], c.second);
        EXPECT_EQ(state.Predictor, c.predictor);
        EXPECT_EQ(state.StepIndex, c.stepIndex);
    }
}

// Code 7 raises the predictor every time. The output is limited to 2046, but the predictor keeps
// growing.
TEST(OkiAdpcm, RunOfCodeSevenSaturatesTheOutputThenWrapsThePredictor) {
    TOkiAdpcmState state{};
    OkiInitState(state);
    std::vector<int> outputs;
    for (int i = 0; i < 18; ++i)
        outputs.push_back(OkiDecodeNibble(7, state));
    // The fifth output is still below the limit; the sixth through the seventeenth all sit at it.
    EXPECT_LT(outputs[4], 2046);
    for (int i = 5; i < 17; ++i)
        EXPECT_EQ(outputs[static_cast<std::size_t>(i)], 2046) << "code " << i + 1;
    // The 18th leaked sum is 33597: the predictor wraps instead of saturating.
    EXPECT_EQ(state.Predictor, -31939);
    // After the wrap, 33597 − 65536 = −31939. The output is limited at the low end to −2048, and
    // −2048 × 16 gives the 16-bit minimum.
    EXPECT_EQ(outputs[17] * 16, -32768);
}

TEST(OkiAdpcm, StepIndexStaysInRange) {
    // Fields are set as {predictor, step index}. Code 0 lowers the index, which stays at 0; code 7
    // raises it, which stays at 48.
    TOkiAdpcmState state{0, 0};
    OkiDecodeNibble(0, state);
    EXPECT_EQ(state.StepIndex, 0);
    state = {0, 48};
    OkiDecodeNibble(7, state);
    EXPECT_EQ(state.StepIndex, 48);
}

// The block decoder works from precomputed transitions; it must agree with the plain per-code
// arithmetic on every step index, every code and predictors near the wrap-around.
TEST(OkiAdpcm, BlockDecoderAgreesWithNibbleDecoderEverywhere) {
    std::mt19937 random(7);
    for (int index = 0; index <= 48; ++index) {
        // These predictors include values outside ±2048 and the int16 limits, so the limiting and
        // wrapping paths get exercised at every step index.
        for (const int predictor : {0, 1, -1, 2047, -2048, 32767, -32768, 30000, -30000}) {
            Bytes bytes(64);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(random());
            TOkiAdpcmState blockState{static_cast<std::int16_t>(predictor), static_cast<std::int16_t>(index)};
            TOkiAdpcmState nibbleState = blockState;
            const auto block = DecodeOkiBytes(bytes, blockState);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // The high nibble decodes first. The block decoder's output equals the nibble
                // result scaled by 16.
                ASSERT_EQ(block[2 * i], OkiDecodeNibble(bytes[i] >> 4, nibbleState) * 16);
                ASSERT_EQ(block[2 * i + 1], OkiDecodeNibble(bytes[i] & 15, nibbleState) * 16);
            }
            EXPECT_EQ(blockState.Predictor, nibbleState.Predictor);
            EXPECT_EQ(blockState.StepIndex, nibbleState.StepIndex);
        }
    }
}

// The header is the first sample as little-endian int16 at bytes 0–1 and the step index word at
// bytes 2–3. Codes start at byte 4, and unused code bytes stay zero.
std::vector<std::int16_t> DecodeImaBlock(std::int16_t first, std::uint16_t indexField, const Bytes& codes) {
    Bytes block(kImaBlockBytes, 0);
    block[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(first) & 0xFF);
    block[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(first) >> 8);
    block[2] = static_cast<std::uint8_t>(indexField & 0xFF);
    block[3] = static_cast<std::uint8_t>(indexField >> 8);
    std::copy(codes.begin(), codes.end(), block.begin() + 4);
    std::vector<std::int16_t> out(kImaSamplesPerBlock);
    ImaDecodeWholeBlock(std::span<const std::uint8_t, kImaBlockBytes>(block.data(), kImaBlockBytes),
                        std::span<std::int16_t, kImaSamplesPerBlock>(out.data(), kImaSamplesPerBlock));
    return out;
}

// One block header, one code byte, and the first three samples expected from it.
struct ImaCase {
    std::int16_t first;
    std::uint16_t indexField;
    std::uint8_t code;
    std::int16_t s0, s1, s2;
};

// With a step of 7 (the standard first IMA step), code 7 adds 0 + 7 + 3 + 1 = 11 and moves the
// index to 8. Code 0 at step 16 then adds 16 >> 3 = 2, giving 13. In the second case code 0 comes
// first (low nibble) and adds 7 >> 3 = 0. The ±30000 cases check limiting at 32767 and −32768.
TEST(ImaAdpcm, BlockBeginnings) {
    const ImaCase cases[] = {
        {0, 0, 0x07, 0, 11, 13},
        {0, 0, 0x70, 0, 0, 11},
        {30000, 88, 0x77, 30000, 32767, 32767},
        {-30000, 88, 0xFF, -30000, -32768, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " code 0x" << std::hex << int{c.code});
        const auto out = DecodeImaBlock(c.first, c.indexField, {c.code});
        EXPECT_EQ(out[0], c.s0);
        EXPECT_EQ(out[1], c.s1);
        EXPECT_EQ(out[2], c.s2);
    }
}

// The word is read whole and limited to 0..88. 0x0105 (261) becomes 88, and 0x8005 counts as below
// 0 and becomes 0. The difference between 0x0005 and 88 shows that the high byte is not dropped.
TEST(ImaAdpcm, StepIndexFieldIsTheWholeWordLimitedToRange) {
    Bytes codes(kImaCodeBytes);
    std::mt19937 random(3);
    for (auto& b : codes)
        b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(DecodeImaBlock(100, 0x0105, codes), DecodeImaBlock(100, 88, codes));
    EXPECT_EQ(DecodeImaBlock(100, 0x8005, codes), DecodeImaBlock(100, 0, codes));
    EXPECT_NE(DecodeImaBlock(100, 0x0005, codes), DecodeImaBlock(100, 88, codes));
}

// With step index 0, each code 0 adds 7 >> 3 = 0 and leaves the index at 0, so every sample stays
// 0.
TEST(ImaAdpcm, ZeroBlockIsSilence) {
    const auto out = DecodeImaBlock(0, 0, Bytes(kImaCodeBytes, 0));
    EXPECT_EQ(out, std::vector<std::int16_t>(kImaSamplesPerBlock, 0));
}

// The table-driven decoder against the textbook per-code computation, on random blocks.
TEST(ImaAdpcm, AgreesWithPlainIma) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        Bytes codes(kImaCodeBytes);
        for (auto& b : codes)
            b = static_cast<std::uint8_t>(random());
        const auto first = static_cast<std::int16_t>(static_cast<std::uint16_t>(random()));
        // Step indices range over 0..88, the same range the decoder limits to.
        const int index = static_cast<int>(random() % 89);
        const auto out = DecodeImaBlock(first, static_cast<std::uint16_t>(index), codes);
        int predictor = first;
        int stepIndex = index;
        // out[0] is the sample stored in the header, so decoded codes start at index 1.
        std::size_t k = 1;
        for (const std::uint8_t byte : codes) {
            // IMA takes the low nibble first, the reverse of the OKI order above.
            for (const int code : {byte & 15, byte >> 4}) {
                const int step = ImaStepTable[static_cast<std::size_t>(stepIndex)];
                stepIndex = std::clamp(stepIndex + ImaIndexTable[static_cast<std::size_t>(code)], 0, 88);
                int diff = step >> 3;
                if (code & 4)
                    diff += step;
                if (code & 2)
                    diff += step >> 1;
                if (code & 1)
                    diff += step >> 2;
                predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
                ASSERT_EQ(out[k++], predictor) << "round " << round;
            }
        }
    }
}

class ConverterLengths : public test::TempFolderTest {};

// Whole pieces decode; a trailing part of a piece yields nothing; each V- block stands alone.
TEST_F(ConverterLengths, OutputLengthFollowsWholePieces) {
    // Each case pairs a converter with a random input size and the exact PCM output size it should
    // produce.
    struct Case {
        bool (*convert)(const std::string&, const std::string&, FileError*);
        std::size_t inputBytes;
        std::size_t outputBytes;
    };
    // An OKI piece is 80 bytes: 160 codes give 160 samples, or 320 bytes. 2401 bytes hold 30 whole
    // pieces, so 30 × 320 = 9600. An IMA block is 256 bytes and yields 1010 bytes; 17923 bytes
    // hold 70 blocks.
    const Case cases[] = {
        {DecodeOkiAdpcmFile, 0, 0},
        {DecodeOkiAdpcmFile, 79, 0},
        {DecodeOkiAdpcmFile, 80, 320},
        {DecodeOkiAdpcmFile, 159, 320},
        {DecodeOkiAdpcmFile, 800 * 3 + 1, 3200 * 3},
        {DecodeImaAdpcmFile, 0, 0},
        {DecodeImaAdpcmFile, 255, 0},
        {DecodeImaAdpcmFile, 256, 1010},
        {DecodeImaAdpcmFile, 511, 1010},
        {DecodeImaAdpcmFile, 256 * 70 + 3, 1010 * 70},
    };
    std::mt19937 random(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputBytes << " bytes");
        Bytes input(c.inputBytes);
        for (auto& b : input)
            b = static_cast<std::uint8_t>(random());
        test::WriteFile(Path("in"), input);
        FileError error;
        ASSERT_TRUE(c.convert(Path("in"), Path("out"), &error)) << error.reason;
        EXPECT_EQ(test::ReadFile(Path("out")).size(), c.outputBytes);
    }
}

// Block B decoded alone must equal the second half of A followed by B, so no state carries over
// between blocks.
TEST_F(ConverterLengths, ImaBlocksDoNotDependOnEachOther) {
    Bytes blockA(256), blockB(256);
    std::mt19937 random(9);
    for (auto& b : blockA)
        b = static_cast<std::uint8_t>(random());
    for (auto& b : blockB)
        b = static_cast<std::uint8_t>(random());
    Bytes both = blockA;
    both.insert(both.end(), blockB.begin(), blockB.end());
    test::WriteFile(Path("b"), blockB);
    test::WriteFile(Path("ab"), both);
    ASSERT_TRUE(DecodeImaAdpcmFile(Path("b"), Path("b.pcm")));
    ASSERT_TRUE(DecodeImaAdpcmFile(Path("ab"), Path("ab.pcm")));
    const Bytes alone = test::ReadFile(Path("b.pcm"));
    const Bytes afterA = test::ReadFile(Path("ab.pcm"));
    ASSERT_EQ(afterA.size(), 2 * alone.size());
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), afterA.begin() + static_cast<std::ptrdiff_t>(alone.size())));
}

}  // namespace
}  // namespace recplay

namespace recplay {
namespace {

// Random headers and codes, including step index words outside the range.
TEST(ImaAdpcm, PairDecoderEqualsTwoSingleBlocks) {
    std::mt19937 random(21);
    for (int round = 0; round < 50; ++round) {
        std::array<std::uint8_t, kImaBlockBytes> a{}, b{};
        for (auto& x : a)
            x = static_cast<std::uint8_t>(random());
        for (auto& x : b)
            x = static_cast<std::uint8_t>(random());
        std::array<std::int16_t, kImaSamplesPerBlock> singleA{}, singleB{}, pairA{}, pairB{};
        ImaDecodeWholeBlock(a, singleA);
        ImaDecodeWholeBlock(b, singleB);
        ImaDecodeTwoWholeBlocks(a, b, pairA, pairB);
        ASSERT_EQ(pairA, singleA);
        ASSERT_EQ(pairB, singleB);
    }
}

}  // namespace
}  // namespace recplay
