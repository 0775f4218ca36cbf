// GSM 06.10 clause 5, tables 5.1 to 5.3: the decoder's constant tables, under the standard's names
// and with its values. Index i of the LAR tables is the standard's coefficient i + 1.
#pragma once

#include <array>
#include <cstdint>

namespace recplay {

// Table 5.1: decoding of the log-area ratios, LARc[i] + MIC[i] recentres the coded value,
// B[i] and INVA[i] (= 1 / A[i] in Q15) undo the quantiser's offset and scale.
inline constexpr std::array<std::int16_t, 8> MIC{-32, -32, -16, -16, -8, -8, -4, -4};
inline constexpr std::array<std::int16_t, 8> B{0, 0, 2048, -2560, 94, -1792, -341, -1144};
inline constexpr std::array<std::int16_t, 8> INVA{13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

// Table 5.2: the quantised long-term gains 0.10, 0.35, 0.65 and 1.00 in Q15, indexed by bc.
inline constexpr std::array<std::int16_t, 4> QLB{3277, 11469, 21299, 32767};

// Table 5.3: the mantissa factors of APCM inverse quantisation, indexed by the mantissa.
inline constexpr std::array<std::int16_t, 8> FAC{18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

}  // namespace recplay
