// Nibble ADPCM of "P-" recordings: the Dialogic (OKI) step table and index adjustment, with this
// recorder's own reconstruction (multiplied difference, leaking predictor, 12-bit output, scaled
// by 16).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace recplay {

struct TOkiAdpcmState {
    std::int16_t Predictor;  // running value in the 12-bit scale; not limited, wraps in 16 bits
    std::int16_t StepIndex;  // index into OkiStepTable, 0..48 between codes
};

inline constexpr std::array<std::int16_t, 49> OkiStepTable = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

inline constexpr std::array<std::int16_t, 8> OkiIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

void OkiInitState(TOkiAdpcmState& state);

// Decodes one 4-bit code; returns the 12-bit output, an even value in -2048..2046.
int OkiDecodeNibble(int code, TOkiAdpcmState& state);

// Decodes bytes, high nibble first, into 2 * in.size() samples (output value times 16).
void OkiDecodeBlock(std::span<const std::uint8_t> in, std::span<std::int16_t> out, TOkiAdpcmState& state);

}  // namespace recplay
