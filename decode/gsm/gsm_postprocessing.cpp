// GSM 06.10 sections 5.3.5 to 5.3.7: de-emphasis filtering, upscaling of the output signal and
// truncation of the output variable.
#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"

namespace recplay {

void GsmPostprocessing(std::span<std::int16_t, kGsmFrameSamples> samples, std::int16_t& msr) {
    constexpr std::int16_t kDeemphasis = 28180;  // 0.86 in Q15
    std::int16_t memory = msr;
    for (auto& sample : samples) {
        memory = GsmAdd(sample, GsmMultR(memory, kDeemphasis));
        const std::int16_t upscaled = GsmAdd(memory, memory);
        // Clearing the three low bits of the two's-complement word rounds toward minus infinity to
        // a multiple of 8, as the standard's shift right then left by 3 does.
        sample = static_cast<std::int16_t>(upscaled & ~std::int16_t{7});
    }
    msr = memory;
}

}  // namespace recplay
