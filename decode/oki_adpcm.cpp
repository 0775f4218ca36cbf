#include "decode/oki_adpcm.h"

#include <algorithm>
#include <cassert>

namespace recplay {

namespace {

// What one code does, for every step index: the signed difference it adds and the step index it
// leaves. Folding the multiplication, division and index limiting into a table leaves only the
// predictor's own arithmetic on the serial path.
struct OkiTransition {
    std::int16_t diff;
    std::uint8_t nextIndex;
};

constexpr auto MakeOkiTransitions() {
    std::array<std::array<OkiTransition, 16>, OkiStepTable.size()> table{};
    for (std::size_t index = 0; index < OkiStepTable.size(); ++index) {
        for (int code = 0; code < 16; ++code) {
            const int m = code & 7;
            // The product is never negative, so the division drops the fraction exactly as the
            // recorder does.
            int diff = (2 * m + 1) * OkiStepTable[index] / 8;
            if ((code & 8) != 0)
                diff = -diff;
            const int next = std::clamp(static_cast<int>(index) + OkiIndexAdjust[static_cast<std::size_t>(m)], 0, 48);
            table[index][static_cast<std::size_t>(code)] =
                OkiTransition{static_cast<std::int16_t>(diff), static_cast<std::uint8_t>(next)};
        }
    }
    return table;
}

constexpr auto kOkiTransitions = MakeOkiTransitions();

// The predictor after adding diff: leak 1/64 (truncating toward zero) and keep the low 16 bits.
constexpr std::int16_t OkiLeak(std::int32_t predictor, std::int32_t diff) {
    std::int32_t s = predictor + diff;
    s -= s / 64;
    // The predictor wraps rather than saturates; conversion to a narrower signed type is modular.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(s) & 0xFFFFu));
}

// The 12-bit output: limited, then its lowest bit cleared (two's complement).
constexpr int OkiOutput(std::int16_t predictor) {
    return std::clamp<int>(predictor, -2048, 2047) & ~1;
}

}  // namespace

void OkiInitState(TOkiAdpcmState& state) {
    state.Predictor = 0;
    state.StepIndex = 0;
}

int OkiDecodeNibble(int code, TOkiAdpcmState& state) {
    const int m = code & 7;
    const int step = OkiStepTable[static_cast<std::size_t>(state.StepIndex)];
    int diff = (2 * m + 1) * step / 8;
    if ((code & 8) != 0)
        diff = -diff;
    state.Predictor = OkiLeak(state.Predictor, diff);
    state.StepIndex =
        static_cast<std::int16_t>(std::clamp(state.StepIndex + OkiIndexAdjust[static_cast<std::size_t>(m)], 0, 48));
    return OkiOutput(state.Predictor);
}

void OkiDecodeBlock(std::span<const std::uint8_t> in, std::span<std::int16_t> out, TOkiAdpcmState& state) {
    assert(out.size() >= 2 * in.size());
    std::int16_t predictor = state.Predictor;
    std::size_t index = static_cast<std::size_t>(std::clamp<int>(state.StepIndex, 0, 48));
    std::int16_t* sample = out.data();
    for (const std::uint8_t byte : in) {
        const OkiTransition high = kOkiTransitions[index][byte >> 4];
        predictor = OkiLeak(predictor, high.diff);
        const OkiTransition low = kOkiTransitions[high.nextIndex][byte & 0x0F];
        index = low.nextIndex;
        *sample++ = static_cast<std::int16_t>(OkiOutput(predictor) * 16);
        predictor = OkiLeak(predictor, low.diff);
        *sample++ = static_cast<std::int16_t>(OkiOutput(predictor) * 16);
    }
    state.Predictor = predictor;
    state.StepIndex = static_cast<std::int16_t>(index);
}

}  // namespace recplay
