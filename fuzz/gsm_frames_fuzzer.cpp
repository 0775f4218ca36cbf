// Any bytes as a stream of 34-byte GSM records, unpacked and decoded one after the other with the
// decoder state carried, as a file is decoded. Per record:
// - unpacking a frame with the signature yields every parameter within its field's range, and
//   packing the parameters again gives back the frame's 264 bits; without the signature nothing
//   is written;
// - decoding writes all 160 samples (whatever the buffer held), each a multiple of 8, leaves the lag
//   memory nrp within 40..120, and does not depend on the record's last byte.
// And the whole stream decoded as one run gives the same samples and state as record by record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/gsm/gsm_decoder.h"
#include "decode/gsm/gsm_stages.h"
#include "fuzz/fuzz_support.h"

namespace recplay {
namespace {

constexpr std::int16_t kUnwritten = -12345;
void FillWith(TGsmFrameParameters& p, std::int16_t value) {
    p.LARc.fill(value);
    p.Nc.fill(value);
    p.bc.fill(value);
    p.Mc.fill(value);
    p.xmaxc.fill(value);
    for (auto& pulses : p.xMc)
        pulses.fill(value);
}

bool AllEqual(const TGsmFrameParameters& p, std::int16_t value) {
    auto is = [value](std::int16_t w) { return w == value; };
    bool all = std::all_of(p.LARc.begin(), p.LARc.end(), is) && std::all_of(p.Nc.begin(), p.Nc.end(), is) &&
               std::all_of(p.bc.begin(), p.bc.end(), is) && std::all_of(p.Mc.begin(), p.Mc.end(), is) &&
               std::all_of(p.xmaxc.begin(), p.xmaxc.end(), is);
    for (const auto& pulses : p.xMc)
        all = all && std::all_of(pulses.begin(), pulses.end(), is);
    return all;
}

// Writes fields most significant bit first, byte after byte.
class BitPacker {
public:
    void Put(int value, unsigned width) {
        FUZZ_CHECK(value >= 0 && value < (1 << width));
        for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit, ++position_) {
            if (((value >> bit) & 1) != 0)
                bytes_[position_ / 8] = static_cast<std::uint8_t>(bytes_[position_ / 8] | (0x80u >> (position_ % 8)));
        }
    }
    const std::array<std::uint8_t, kGsmFrameBytes>& Bytes() const {
        FUZZ_CHECK(position_ == 8 * kGsmFrameBytes);
        return bytes_;
    }

private:
    std::array<std::uint8_t, kGsmFrameBytes> bytes_{};
    std::size_t position_ = 0;
};

std::array<std::uint8_t, kGsmFrameBytes> Pack(const TGsmFrameParameters& p) {
    BitPacker packer;
    packer.Put(0xD, 4);
    for (std::size_t i = 0; i < kGsmLarCount; ++i)
        packer.Put(p.LARc[i], kGsmLarcBits[i]);
    for (std::size_t s = 0; s < kGsmSubframes; ++s) {
        packer.Put(p.Nc[s], kGsmNcBits);
        packer.Put(p.bc[s], kGsmBcBits);
        packer.Put(p.Mc[s], kGsmMcBits);
        packer.Put(p.xmaxc[s], kGsmXmaxcBits);
        for (const std::int16_t pulse : p.xMc[s])
            packer.Put(pulse, kGsmXMcBits);
    }
    return packer.Bytes();
}

void CheckUnpacking(std::span<const std::uint8_t, kGsmRecordBytes> record) {
    TGsmFrameParameters p;
    FillWith(p, kUnwritten);
    GsmUnpackFrame(record.first<kGsmFrameBytes>(), p);
    if (!GsmHasSignature(record[0])) {
        FUZZ_CHECK(AllEqual(p, kUnwritten));
        return;
    }
    // Pack() checks each field against its width, so a value out of range fails there.
    const auto repacked = Pack(p);
    FUZZ_CHECK(std::equal(repacked.begin(), repacked.end(), record.begin()));
}

}  // namespace
}  // namespace recplay

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace recplay;
    TGsmDecoderState state{};
    GsmInitState(state);
    TGsmDecoderState twin{};
    GsmInitState(twin);

    const std::size_t records = size / kGsmRecordBytes;
    std::vector<std::int16_t> stream(records * kGsmFrameSamples);
    for (std::size_t offset = 0; offset + kGsmRecordBytes <= size; offset += kGsmRecordBytes) {
        std::array<std::uint8_t, kGsmRecordBytes> record;
        std::copy_n(data + offset, kGsmRecordBytes, record.begin());
        CheckUnpacking(record);

        std::array<std::int16_t, kGsmFrameSamples> samples;
        samples.fill(0);
        GsmDecodeFrame(record, samples, state);
        FUZZ_CHECK(state.nrp >= 40 && state.nrp <= 120);
        for (const std::int16_t s : samples)
            FUZZ_CHECK(s % 8 == 0);

        // The twin decoder sees the same frames with another last byte and a dirty output buffer.
        auto other = record;
        other[kGsmFrameBytes] = static_cast<std::uint8_t>(~other[kGsmFrameBytes]);
        std::array<std::int16_t, kGsmFrameSamples> twinSamples;
        twinSamples.fill(0x5A5A);
        GsmDecodeFrame(other, twinSamples, twin);
        FUZZ_CHECK(twinSamples == samples);
        FUZZ_CHECK(twin == state);
        std::copy(samples.begin(), samples.end(),
                  stream.begin() + static_cast<std::ptrdiff_t>(offset / kGsmRecordBytes * kGsmFrameSamples));
    }

    TGsmDecoderState run{};
    GsmInitState(run);
    std::vector<std::int16_t> runSamples(stream.size(), 0x5A5A);
    GsmDecodeFrames({data, records * kGsmRecordBytes}, runSamples, run);
    FUZZ_CHECK(runSamples == stream);
    FUZZ_CHECK(run == state);
    return 0;
}
