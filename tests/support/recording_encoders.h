// Recordings made from signals, for tests that need the bytes a recorder would write: P- and V-
// codes chosen by search through our own decoders (for every sample, the code whose decoded value
// lands nearest the signal); GSM records come from libgsm's encoder where a test links it. And the
// way back: any bytes decoded as an encoding, as the converters decode them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "decode/gsm/gsm_decoder.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"
#include "decode/recording.h"

namespace recplay::test {

// P- bytes, high nibble first: two samples a byte.
inline std::vector<std::uint8_t> EncodeOki(std::span<const std::int16_t> samples) {
    TOkiAdpcmState state{};
    OkiInitState(state);
    std::vector<std::uint8_t> bytes;
    int pending = -1;
    for (const std::int16_t sample : samples) {
        int best = 0;
        int bestError = 1 << 30;
        for (int code = 0; code < 16; ++code) {
            TOkiAdpcmState trial = state;
            const int error = std::abs(OkiDecodeNibble(code, trial) * 16 - sample);
            if (error < bestError) {
                best = code;
                bestError = error;
            }
        }
        OkiDecodeNibble(best, state);
        if (pending < 0) {
            pending = best;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | best));
            pending = -1;
        }
    }
    return bytes;
}

// V- blocks of 505 samples: the first sample and the step index in the header, then 504 codes, low
// nibble first. A last block short of samples is filled with the last sample's code search on
// silence.
inline std::vector<std::uint8_t> EncodeIma(std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> bytes;
    std::int16_t stepIndex = 0;
    for (std::size_t begin = 0; begin < samples.size(); begin += kImaSamplesPerBlock) {
        auto at = [&](std::size_t i) { return begin + i < samples.size() ? int{samples[begin + i]} : 0; };
        const auto first = static_cast<std::uint16_t>(at(0));
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(first & 0xFF), static_cast<std::uint8_t>(first >> 8),
                                   static_cast<std::uint8_t>(stepIndex), 0});
        TImaAdpcmState state{stepIndex, static_cast<std::int16_t>(at(0))};
        for (std::size_t i = 1; i < kImaSamplesPerBlock; i += 2) {
            // The low nibble decodes first and does not depend on the high one.
            auto search = [&](int low, bool high) {
                int best = 0;
                int bestError = 1 << 30;
                for (int code = 0; code < 16; ++code) {
                    const std::array<std::uint8_t, 1> byte{static_cast<std::uint8_t>(high ? low | code << 4 : code)};
                    std::array<std::int16_t, 2> out{};
                    TImaAdpcmState trial = state;
                    ImaDecodeBlock(byte, out, trial);
                    const int error = std::abs(out[high ? 1 : 0] - at(high ? i + 1 : i));
                    if (error < bestError) {
                        best = code;
                        bestError = error;
                    }
                }
                return best;
            };
            const int low = search(0, false);
            const int high = search(low, true);
            const std::array<std::uint8_t, 1> byte{static_cast<std::uint8_t>(low | high << 4)};
            std::array<std::int16_t, 2> out{};
            ImaDecodeBlock(byte, out, state);
            bytes.push_back(byte[0]);
        }
        stepIndex = state.StepIndex;
    }
    return bytes;
}

// `bytes` decoded as `format`; a last piece short of a whole one is left out.
inline std::vector<std::int16_t> Decode(RecordingFormat format, std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> samples;
    switch (format) {
        case RecordingFormat::Oki: {
            TOkiAdpcmState state{};
            OkiInitState(state);
            samples.resize(2 * bytes.size());
            OkiDecodeBlock(bytes, samples, state);
            break;
        }
        case RecordingFormat::Ima:
            for (std::size_t at = 0; at + kImaBlockBytes <= bytes.size(); at += kImaBlockBytes) {
                std::array<std::int16_t, kImaSamplesPerBlock> block{};
                ImaDecodeWholeBlock(std::span<const std::uint8_t, kImaBlockBytes>(bytes.data() + at, kImaBlockBytes),
                                    block);
                samples.insert(samples.end(), block.begin(), block.end());
            }
            break;
        case RecordingFormat::Gsm: {
            TGsmDecoderState state;
            GsmInitState(state);
            for (std::size_t at = 0; at + kGsmRecordBytes <= bytes.size(); at += kGsmRecordBytes) {
                std::array<std::int16_t, kGsmFrameSamples> frame{};
                GsmDecodeFrame(std::span<const std::uint8_t, kGsmRecordBytes>(bytes.data() + at, kGsmRecordBytes),
                               frame, state);
                samples.insert(samples.end(), frame.begin(), frame.end());
            }
            break;
        }
    }
    return samples;
}

}  // namespace recplay::test
