// GSM 06.10 full-rate decoding of one record file: the decoder state carried from frame to frame
// and the per-frame driver.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace recplay {

inline constexpr std::size_t kGsmFrameBytes = 33;
inline constexpr std::size_t kGsmRecordBytes = 34;
inline constexpr std::size_t kGsmFrameSamples = 160;

struct TGsmDecoderState {
    std::int16_t nrp;                                  // long-term synthesis: lag of the latest subframe, 40..120
    std::array<std::int16_t, 120> drp;                 // long-term synthesis: drp[-120]..drp[-1], oldest first
    std::array<std::int16_t, 9> v;                     // short-term synthesis: lattice filter memory
    std::int16_t msr;                                  // postprocessing: de-emphasis memory
    std::array<std::array<std::int16_t, 8>, 2> LARpp;  // LAR decoding: previous, current set

    friend bool operator==(const TGsmDecoderState&, const TGsmDecoderState&) = default;
};

// Sets every field to its start value: all 0, nrp 40.
void GsmInitState(TGsmDecoderState& state);

// Decodes one 34-byte record (only its first 33 bytes are read) into 160 samples. A record whose
// frame lacks the signature nibble 0xD holds nothing decodable: it yields 160 samples of silence
// and leaves the state as it was.
void GsmDecodeFrame(std::span<const std::uint8_t, kGsmRecordBytes> record,
                    std::span<std::int16_t, kGsmFrameSamples> samples, TGsmDecoderState& state);

// Decodes the whole records in records (size / 34 of them, as many as samples holds 160 samples for)
// exactly as GsmDecodeFrame would one after another, faster over long runs: a run of
// kGsmRunRecords or more is decoded several stretches at a time. Returns how many of the records
// lacked the signature (and so were silence).
std::size_t GsmDecodeFrames(std::span<const std::uint8_t> records, std::span<std::int16_t> samples,
                            TGsmDecoderState& state);
inline constexpr std::size_t kGsmRunRecords = 400;

// True when the frame starts with the signature nibble 0xD.
constexpr bool GsmHasSignature(std::uint8_t firstByte) {
    return (firstByte >> 4) == 0xD;
}

}  // namespace recplay
