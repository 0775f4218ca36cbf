// Placeholder until the decoder stages land: every record yields silence.
#include "decode/gsm/gsm_decoder.h"

namespace recplay {

void GsmInitState(TGsmDecoderState& state) {
    state = TGsmDecoderState{};
    state.nrp = 40;
}

void GsmDecodeFrame(std::span<const std::uint8_t, kGsmRecordBytes>, std::span<std::int16_t, kGsmFrameSamples> samples,
                    TGsmDecoderState&) {
    for (auto& s : samples) s = 0;
}

}  // namespace recplay
