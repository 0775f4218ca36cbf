// GSM 06.10 section 5.3: the decoder's driver. One record's frame goes through unpacking, four
// subframes of RPE decoding and long-term synthesis, then LAR decoding, short-term synthesis and
// postprocessing, on the state that the record before it left.
#include "decode/gsm/gsm_decoder.h"

#include "decode/gsm/gsm_kernels.h"
#include "decode/gsm/gsm_stages.h"

namespace recplay {

void GsmInitState(TGsmDecoderState& state) {
    state = TGsmDecoderState{};
    state.nrp = 40;
}

namespace gsm_detail {

bool ExciteFrame(std::span<const std::uint8_t, kGsmFrameBytes> frame, TGsmDecoderState& state,
                 std::span<std::int16_t, kGsmFrameSamples> wt, std::span<TGsmReflectionSet, kGsmSegments> rp) {
    // Without the signature the unpacker writes no parameters, and there is nothing sound to decode:
    // such a record is a block of silence and leaves the state as it was.
    if (!GsmHasSignature(frame[0]))
        return false;

    TGsmFrameParameters p;
    GsmUnpackFrame(frame, p);

    std::array<std::int16_t, kGsmSubframeSamples> erp;
    for (std::size_t k = 0; k < kGsmSubframes; ++k) {
        GsmRpeDecoding(p.xMc[k], p.xmaxc[k], p.Mc[k], erp);
        GsmLongTermSynthesis(erp, state.drp, p.Nc[k], p.bc[k], state.nrp,
                             wt.subspan(k * kGsmSubframeSamples).first<kGsmSubframeSamples>());
    }
    GsmDecodeLar(p.LARc, state.LARpp, rp);
    return true;
}

}  // namespace gsm_detail

void GsmDecodeFrame(std::span<const std::uint8_t, kGsmRecordBytes> record,
                    std::span<std::int16_t, kGsmFrameSamples> samples, TGsmDecoderState& state) {
    std::array<std::int16_t, kGsmFrameSamples> wt;
    std::array<TGsmReflectionSet, kGsmSegments> rp;
    if (!gsm_detail::ExciteFrame(record.first<kGsmFrameBytes>(), state, wt, rp)) {
        for (auto& s : samples)
            s = 0;
        return;
    }
    // GsmShortTermSynthesis then GsmPostprocessing, sample by sample in one pass (gsm_kernels.h).
    state.msr = gsm_detail::Lattice(wt, rp, state.v, gsm_detail::PostprocessSamples{samples, state.msr}).msr;
}

}  // namespace recplay
