// GSM 06.10 sections 5.3.5 to 5.3.7: de-emphasis filtering, upscaling of the output signal and
// truncation of the output variable.
#include "decode/gsm/gsm_kernels.h"

namespace recplay {

void GsmPostprocessing(std::span<std::int16_t, kGsmFrameSamples> samples, std::int16_t& msr) {
    std::int16_t memory = msr;
    for (auto& sample : samples)
        sample = gsm_detail::PostprocessSample(sample, memory);
    msr = memory;
}

}  // namespace recplay
