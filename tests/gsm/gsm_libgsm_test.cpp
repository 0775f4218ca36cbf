// Our decoder against the GSM 06.10 reference library, used as a black box through its public API.
#include <gtest/gtest.h>

#include <gsm.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "decode/gsm/gsm_decoder.h"

namespace recplay {
namespace {

struct GsmHandleDeleter {
    void operator()(gsm_state* handle) const { gsm_destroy(handle); }
};

// Random bytes behind the signature reach every value of every parameter, lags outside 40..120,
// and gains and pulses large enough to saturate the long-term and lattice filters. The streams run
// on with their state, so a fault that only shows after many frames shows too.
TEST(GsmReferenceLibrary, RandomFramesDecodeIdenticallyAsOneStream) {
    constexpr int kFrames = 20000;
    std::unique_ptr<gsm_state, GsmHandleDeleter> reference(gsm_create());
    ASSERT_NE(reference, nullptr);
    TGsmDecoderState state;
    GsmInitState(state);

    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    long saturatedSamples = 0;
    for (int n = 0; n < kFrames; ++n) {
        std::array<std::uint8_t, kGsmRecordBytes> record;
        for (auto& b : record)
            b = static_cast<std::uint8_t>(byte(rng));
        record[0] = static_cast<std::uint8_t>(0xD0 | (record[0] & 0x0F));

        std::array<gsm_byte, kGsmFrameBytes> frame;
        std::copy_n(record.begin(), kGsmFrameBytes, frame.begin());
        std::array<gsm_signal, kGsmFrameSamples> expected;
        ASSERT_EQ(gsm_decode(reference.get(), frame.data(), expected.data()), 0);

        std::array<std::int16_t, kGsmFrameSamples> samples;
        GsmDecodeFrame(record, samples, state);
        for (std::size_t k = 0; k < kGsmFrameSamples; ++k) {
            ASSERT_EQ(samples[k], expected[k]) << "frame " << n << " sample " << k;
            if (samples[k] >= 32760 || samples[k] == -32768)
                ++saturatedSamples;
        }
    }
    // The stream must actually drive the output into saturation, or this test proves less than it says.
    EXPECT_GT(saturatedSamples, 0);
}

// Quieter frames: small pulses and the lowest gain keep all but about 1% of the output clear of
// saturation, where the rounding of every stage shows in the low bits instead of being clipped away.
TEST(GsmReferenceLibrary, QuietFramesDecodeIdenticallyAsOneStream) {
    std::unique_ptr<gsm_state, GsmHandleDeleter> reference(gsm_create());
    TGsmDecoderState state;
    GsmInitState(state);
    std::mt19937 rng(42);
    for (int n = 0; n < 5000; ++n) {
        std::array<std::uint8_t, kGsmRecordBytes> record;
        for (auto& b : record)
            b = static_cast<std::uint8_t>(rng());
        record[0] = static_cast<std::uint8_t>(0xD0 | (record[0] & 0x0F));
        for (std::size_t s = 0; s < 4; ++s) {
            // Subframe s starts at byte 5 + 7s: Nc (7 bits), bc (2), Mc (2), xmaxc (6), ...
            const std::size_t at = 5 + 7 * s;
            record[at] &= 0xFE;      // bc bit 1 = 0
            record[at + 1] &= 0x60;  // bc bit 0 = 0 (gain 0.10), Mc kept, xmaxc bits 5..1 = 0
            record[at + 1] |= static_cast<std::uint8_t>(rng() & 0x07);  // xmaxc below 16
        }
        std::array<gsm_byte, kGsmFrameBytes> frame;
        std::copy_n(record.begin(), kGsmFrameBytes, frame.begin());
        std::array<gsm_signal, kGsmFrameSamples> expected;
        ASSERT_EQ(gsm_decode(reference.get(), frame.data(), expected.data()), 0);
        std::array<std::int16_t, kGsmFrameSamples> samples;
        GsmDecodeFrame(record, samples, state);
        for (std::size_t k = 0; k < kGsmFrameSamples; ++k) {
            ASSERT_EQ(samples[k], expected[k]) << "frame " << n << " sample " << k;
        }
    }
}

}  // namespace
}  // namespace recplay
