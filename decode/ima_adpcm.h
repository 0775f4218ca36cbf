// IMA ADPCM of "V-" recordings, in 256-byte blocks: 2-byte first sample, 2-byte step index,
// 252 code bytes (low nibble first), 505 samples per block.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace recplay {

inline constexpr std::size_t kImaBlockBytes = 256;
inline constexpr std::size_t kImaCodeBytes = 252;
inline constexpr std::size_t kImaSamplesPerBlock = 505;

struct TImaAdpcmState {
    std::int16_t StepIndex;  // index into ImaStepTable, 0..88 once limited
    std::int16_t Predictor;  // the last sample
};

inline constexpr std::array<std::int16_t, 89> ImaStepTable = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr std::array<std::int8_t, 16> ImaIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Decodes the code bytes of one block into 2 * codes.size() samples (the header's first sample is
// not among them), starting from the state that the block header set.
void ImaDecodeBlock(std::span<const std::uint8_t> codes, std::span<std::int16_t> out, TImaAdpcmState& state);

// Decodes one whole 256-byte block, first sample included, into 505 samples.
void ImaDecodeWholeBlock(std::span<const std::uint8_t, kImaBlockBytes> block,
                         std::span<std::int16_t, kImaSamplesPerBlock> out);

// Decodes two independent whole blocks at once: the same result as two ImaDecodeWholeBlock calls,
// but the two serial predictor chains overlap in the processor.
void ImaDecodeTwoWholeBlocks(std::span<const std::uint8_t, kImaBlockBytes> first,
                             std::span<const std::uint8_t, kImaBlockBytes> second,
                             std::span<std::int16_t, kImaSamplesPerBlock> firstOut,
                             std::span<std::int16_t, kImaSamplesPerBlock> secondOut);

}  // namespace recplay
