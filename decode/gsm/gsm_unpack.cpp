// Frame unpacking: the 33-byte GSM 06.10 full-rate frame as RFC 3551 section 4.5.8.1 packs it, a
// 4-bit signature 0xD and the standard's 76 parameters in their order of transmission, every field
// most significant bit first, byte after byte.
#include "decode/gsm/gsm_stages.h"

namespace recplay {

namespace {

// Reads fields MSB first. The accumulator never holds more than 7 + 8 unread bits, so bits shifted
// out at the top are always ones already taken.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t, kGsmFrameBytes> frame) : frame_(frame) {}

    std::int16_t Take(unsigned width) {
        while (unread_ < width) {
            bits_ = (bits_ << 8) | frame_[next_++];
            unread_ += 8;
        }
        unread_ -= width;
        return static_cast<std::int16_t>((bits_ >> unread_) & ((1u << width) - 1u));
    }

private:
    std::span<const std::uint8_t, kGsmFrameBytes> frame_;
    std::uint32_t bits_ = 0;
    unsigned unread_ = 0;
    std::size_t next_ = 0;
};

}  // namespace

void GsmUnpackFrame(std::span<const std::uint8_t, kGsmFrameBytes> frame, TGsmFrameParameters& parameters) {
    if (!GsmHasSignature(frame[0]))
        return;
    FieldReader reader(frame);
    reader.Take(4);  // the signature
    for (std::size_t i = 0; i < kGsmLarCount; ++i)
        parameters.LARc[i] = reader.Take(kGsmLarcBits[i]);
    for (std::size_t s = 0; s < kGsmSubframes; ++s) {
        parameters.Nc[s] = reader.Take(kGsmNcBits);
        parameters.bc[s] = reader.Take(kGsmBcBits);
        parameters.Mc[s] = reader.Take(kGsmMcBits);
        parameters.xmaxc[s] = reader.Take(kGsmXmaxcBits);
        for (auto& pulse : parameters.xMc[s])
            pulse = reader.Take(kGsmXMcBits);
    }
}

}  // namespace recplay
