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

constexpr std::array<unsigned, kGsmLarCount> kLarcWidths{6, 6, 5, 5, 4, 4, 3, 3};

}  // namespace

void GsmUnpackFrame(std::span<const std::uint8_t, kGsmFrameBytes> frame, std::span<std::int16_t, kGsmLarCount> LARc,
                    std::span<std::int16_t, kGsmSubframes> Nc, std::span<std::int16_t, kGsmSubframes> bc,
                    std::span<std::int16_t, kGsmSubframes> Mc, std::span<std::int16_t, kGsmSubframes> xmaxc,
                    std::span<std::array<std::int16_t, kGsmPulses>, kGsmSubframes> xMc) {
    if (!GsmHasSignature(frame[0]))
        return;
    FieldReader reader(frame);
    reader.Take(4);  // the signature
    for (std::size_t i = 0; i < kGsmLarCount; ++i)
        LARc[i] = reader.Take(kLarcWidths[i]);
    for (std::size_t s = 0; s < kGsmSubframes; ++s) {
        Nc[s] = reader.Take(7);
        bc[s] = reader.Take(2);
        Mc[s] = reader.Take(2);
        xmaxc[s] = reader.Take(6);
        for (auto& pulse : xMc[s])
            pulse = reader.Take(3);
    }
}

}  // namespace recplay
