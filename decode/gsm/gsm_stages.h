// The stages of the GSM 06.10 full-rate decoder (clause 5.3), each callable and testable alone.
// GsmDecodeFrame (gsm_decoder.h) runs them in the standard's order. Every parameter and sample is a
// signed 16-bit word; arrays are indexed from 0 where the standard counts from 1.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "decode/gsm/gsm_decoder.h"

namespace recplay {

inline constexpr std::size_t kGsmSubframes = 4;
inline constexpr std::size_t kGsmSubframeSamples = 40;
inline constexpr std::size_t kGsmPulses = 13;
inline constexpr std::size_t kGsmLarCount = 8;
inline constexpr std::size_t kGsmSegments = 4;

using TGsmReflectionSet = std::array<std::int16_t, kGsmLarCount>;

// Field widths in bits of the eight LARc, in order of transmission (Table 1.1 of the standard).
inline constexpr std::array<unsigned, kGsmLarCount> kGsmLarcBits{6, 6, 5, 5, 4, 4, 3, 3};
// Field widths of each subframe's Nc, bc, Mc, xmaxc and of every pulse xMc.
inline constexpr unsigned kGsmNcBits = 7, kGsmBcBits = 2, kGsmMcBits = 2, kGsmXmaxcBits = 6, kGsmXMcBits = 3;

// The 76 coded parameters of one frame, under the standard's names.
struct TGsmFrameParameters {
    std::array<std::int16_t, kGsmLarCount> LARc;                          // log-area ratios, once per frame
    std::array<std::int16_t, kGsmSubframes> Nc;                           // long-term lag, per subframe
    std::array<std::int16_t, kGsmSubframes> bc;                           // long-term gain, per subframe
    std::array<std::int16_t, kGsmSubframes> Mc;                           // RPE grid position, per subframe
    std::array<std::int16_t, kGsmSubframes> xmaxc;                        // RPE block maximum, per subframe
    std::array<std::array<std::int16_t, kGsmPulses>, kGsmSubframes> xMc;  // RPE pulses, per subframe

    friend bool operator==(const TGsmFrameParameters&, const TGsmFrameParameters&) = default;
};

// Frame unpacking (gsm_unpack.cpp). Splits the 264 bits of a frame, most significant bit first,
// into the 76 coded parameters. A frame without the signature nibble 0xD writes nothing at all.
void GsmUnpackFrame(std::span<const std::uint8_t, kGsmFrameBytes> frame, TGsmFrameParameters& parameters);

// RPE decoding (gsm_rpe.cpp), once per subframe.
// Exponent (-4..6) and mantissa (0..7) of the coded block maximum xmaxc (0..63).
void GsmDecodeXmaxc(std::int16_t xmaxc, std::int16_t& exp, std::int16_t& mant);
// xMc[0..12] in 0..7, Mc in 0..3: writes all 40 words of erp, the 13 pulses on samples Mc + 3i.
void GsmRpeDecoding(std::span<const std::int16_t, kGsmPulses> xMc, std::int16_t xmaxc, std::int16_t Mc,
                    std::span<std::int16_t, kGsmSubframeSamples> erp);

// Long-term synthesis (gsm_long_term.cpp), once per subframe: out = erp + QLB[bc] * drp[-Nr].
// drp (oldest first) and nrp are the state's, read and updated; out is written in full.
void GsmLongTermSynthesis(std::span<const std::int16_t, kGsmSubframeSamples> erp, std::span<std::int16_t, 120> drp,
                          std::int16_t Nc, std::int16_t bc, std::int16_t& nrp,
                          std::span<std::int16_t, kGsmSubframeSamples> out);

// LAR decoding, interpolation and conversion to reflection coefficients (gsm_lar.cpp), once per
// frame. LARpp is the state's pair (previous, current); rp receives one set per segment.
void GsmDecodeLar(std::span<const std::int16_t, kGsmLarCount> LARc,
                  std::array<std::array<std::int16_t, kGsmLarCount>, 2>& LARpp,
                  std::span<TGsmReflectionSet, kGsmSegments> rp);
// One interpolated log-area ratio to its reflection coefficient.
std::int16_t GsmLarpToRp(std::int16_t LARp);

// Short-term synthesis (gsm_short_term.cpp): wt through the eight-stage lattice filter into sr,
// segment by segment with that segment's rp set. v is the state's filter memory.
void GsmShortTermSynthesis(std::span<const std::int16_t, kGsmFrameSamples> wt,
                           std::span<std::int16_t, kGsmFrameSamples> sr,
                           std::span<const TGsmReflectionSet, kGsmSegments> rp, std::span<std::int16_t, 9> v);

// De-emphasis, upscaling and truncation, in place (gsm_postprocessing.cpp). msr is the state's.
void GsmPostprocessing(std::span<std::int16_t, kGsmFrameSamples> samples, std::int16_t& msr);

namespace gsm_detail {
// Everything of one frame up to the short-term synthesis (gsm_decoder.cpp): unpacking, RPE decoding
// and long-term synthesis into wt, the reflection coefficients into rp, with the state's drp, nrp
// and LARpp carried on. False, and nothing written, for a frame without the signature.
bool ExciteFrame(std::span<const std::uint8_t, kGsmFrameBytes> frame, TGsmDecoderState& state,
                 std::span<std::int16_t, kGsmFrameSamples> wt, std::span<TGsmReflectionSet, kGsmSegments> rp);
}  // namespace gsm_detail

}  // namespace recplay
