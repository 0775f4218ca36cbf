/*
 * Decodes IMA ADPCM, two samples per code byte with the low nibble first, through a table built at
 * compile time that holds, for every step index and nibble, the signed difference and the next
 * step index. ImaDecodeBlock decodes a run of code bytes and carries the predictor and step index
 * across calls in TImaAdpcmState. The whole-block functions first read a 4-byte header
 * (little-endian first sample, then step index), write that sample as output 0, and decode the
 * code bytes after it. ImaDecodeTwoWholeBlocks runs the same steps on two independent blocks in
 * one loop.
 */
#include "decode/ima_adpcm.h"

#include <algorithm>
#include <cassert>

namespace recplay {

namespace {

// For every step index and code: the signed difference (the standard sum of shifted steps) and
// the step index for the next code. The serial path is then one add, one clamp, one look-up.
struct ImaTransition {
    // Signed difference, never more than the step plus its three shifted parts in magnitude.
    std::int32_t diff;
    std::uint32_t nextIndex;
};

constexpr auto MakeImaTransitions() {
    std::array<std::array<ImaTransition, 16>, ImaStepTable.size()> table{};
    for (std::size_t index = 0; index < ImaStepTable.size(); ++index) {
        const std::int32_t step = ImaStepTable[index];
        for (int code = 0; code < 16; ++code) {
            // Shifts of the (never negative) step; the sum reaches 61436 and needs full width.
            std::int32_t diff = step >> 3;
            // Example with step 16 and code 13 (bits 8, 4 and 1): 2 + 16 + 4 = 22, then the sign
            // bit makes it -22.
            if ((code & 4) != 0)
                diff += step;
            if ((code & 2) != 0)
                diff += step >> 1;
            if ((code & 1) != 0)
                diff += step >> 2;
            if ((code & 8) != 0)
                diff = -diff;
            // The next index is clamped here, once per table entry, so the decoding loops never
            // clamp it and a lookup by nextIndex stays within 0..88.
            const int next = std::clamp(static_cast<int>(index) + ImaIndexTable[static_cast<std::size_t>(code)], 0, 88);
            table[index][static_cast<std::size_t>(code)] = ImaTransition{diff, static_cast<std::uint32_t>(next)};
        }
    }
    return table;
}

constexpr auto kImaTransitions = MakeImaTransitions();

inline std::int32_t ImaStep(std::int32_t predictor, const ImaTransition& t) {
    // The predictor saturates to the 16-bit range, so the later casts to int16_t are exact.
    return std::clamp(predictor + t.diff, -32768, 32767);
}

std::int16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

void ImaDecodeBlock(std::span<const std::uint8_t> codes, std::span<std::int16_t> out, TImaAdpcmState& state) {
    // Each code byte yields two samples; the assert checks this only in builds without NDEBUG.
    assert(out.size() >= 2 * codes.size());
    // A step index from the caller's state is limited first, so the first row looked up lies in
    // 0..88.
    std::uint32_t index = static_cast<std::uint32_t>(std::clamp<int>(state.StepIndex, 0, 88));
    std::int32_t predictor = state.Predictor;
    std::int16_t* sample = out.data();
    for (const std::uint8_t byte : codes) {
        const ImaTransition& low = kImaTransitions[index][byte & 0x0F];
        predictor = ImaStep(predictor, low);
        *sample++ = static_cast<std::int16_t>(predictor);
        // The high nibble uses the step index produced by the low nibble of the same byte.
        const ImaTransition& high = kImaTransitions[low.nextIndex][byte >> 4];
        predictor = ImaStep(predictor, high);
        *sample++ = static_cast<std::int16_t>(predictor);
        index = high.nextIndex;
    }
    state.StepIndex = static_cast<std::int16_t>(index);
    state.Predictor = static_cast<std::int16_t>(predictor);
}

namespace {

// The block header: the first sample, and the step index limited to the table. The whole 16-bit
// field counts: 0x0105 is 261 and acts as 88, anything negative as 0.
TImaAdpcmState ImaBlockStart(const std::uint8_t* block) {
    TImaAdpcmState state{};
    state.Predictor = ReadLe16(block);
    state.StepIndex = static_cast<std::int16_t>(std::clamp<int>(ReadLe16(block + 2), 0, 88));
    return state;
}

}  // namespace

void ImaDecodeTwoWholeBlocks(std::span<const std::uint8_t, kImaBlockBytes> first,
                             std::span<const std::uint8_t, kImaBlockBytes> second,
                             std::span<std::int16_t, kImaSamplesPerBlock> firstOut,
                             std::span<std::int16_t, kImaSamplesPerBlock> secondOut) {
    const TImaAdpcmState a = ImaBlockStart(first.data());
    const TImaAdpcmState b = ImaBlockStart(second.data());
    // Sample 0 is the header's predictor as it stands, and the code bytes start at offset 4.
    firstOut[0] = a.Predictor;
    secondOut[0] = b.Predictor;
    std::int32_t predictorA = a.Predictor;
    std::int32_t predictorB = b.Predictor;
    std::uint32_t indexA = static_cast<std::uint32_t>(a.StepIndex);
    std::uint32_t indexB = static_cast<std::uint32_t>(b.StepIndex);
    const std::uint8_t* codesA = first.data() + 4;
    const std::uint8_t* codesB = second.data() + 4;
    std::int16_t* outA = firstOut.data() + 1;
    std::int16_t* outB = secondOut.data() + 1;
    // The two blocks share no state; each one follows ImaDecodeBlock's low-then-high order.
    for (std::size_t i = 0; i < kImaCodeBytes; ++i) {
        const ImaTransition& lowA = kImaTransitions[indexA][codesA[i] & 0x0F];
        const ImaTransition& lowB = kImaTransitions[indexB][codesB[i] & 0x0F];
        predictorA = ImaStep(predictorA, lowA);
        predictorB = ImaStep(predictorB, lowB);
        outA[2 * i] = static_cast<std::int16_t>(predictorA);
        outB[2 * i] = static_cast<std::int16_t>(predictorB);
        const ImaTransition& highA = kImaTransitions[lowA.nextIndex][codesA[i] >> 4];
        const ImaTransition& highB = kImaTransitions[lowB.nextIndex][codesB[i] >> 4];
        predictorA = ImaStep(predictorA, highA);
        predictorB = ImaStep(predictorB, highB);
        outA[2 * i + 1] = static_cast<std::int16_t>(predictorA);
        outB[2 * i + 1] = static_cast<std::int16_t>(predictorB);
        indexA = highA.nextIndex;
        indexB = highB.nextIndex;
    }
}

void ImaDecodeWholeBlock(std::span<const std::uint8_t, kImaBlockBytes> block,
                         std::span<std::int16_t, kImaSamplesPerBlock> out) {
    TImaAdpcmState state = ImaBlockStart(block.data());
    out[0] = state.Predictor;
    // The state from the header feeds ImaDecodeBlock, which writes outputs 1 onward.
    ImaDecodeBlock(block.subspan<4>(), out.subspan<1>(), state);
}

}  // namespace recplay
