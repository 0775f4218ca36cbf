/*
 * Writes 16-bit samples to an output file as little-endian bytes. On a little-endian host the
 * samples' own memory goes out in one write; otherwise each sample is split into its low and high
 * byte in a fixed 4096-byte buffer.
 */
#include "decode/pcm_sink.h"

#include <algorithm>
#include <bit>

namespace recplay {

bool WriteLittleEndian(OutputFile& out, std::span<const std::int16_t> samples) {
    if constexpr (std::endian::native == std::endian::little) {
        // Reading an object's bytes through unsigned char is always allowed.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
        return out.Write({bytes, samples.size_bytes()});
    } else {
        std::uint8_t bytes[4096];
        while (!samples.empty()) {
            // Each round converts at most 2048 samples, so 5000 samples go out in writes of 2048,
            // 2048 and 904.
            const std::size_t n = std::min(samples.size(), sizeof bytes / 2);
            for (std::size_t i = 0; i < n; ++i) {
                const auto word = static_cast<std::uint16_t>(samples[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
            }
            if (!out.Write({bytes, 2 * n}))
                return false;
            samples = samples.subspan(n);
        }
        return true;
    }
}

}  // namespace recplay
