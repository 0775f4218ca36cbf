// Noise that a recording's bytes can hold instead of a sound: random bytes, and noise crafted to
// pass checks that count code statistics (as a red team made it), for the content check's table
// and for the player's level guard.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "decode/gsm/gsm_decoder.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"

namespace recplay::test {

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed = 20261217) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random() >> 24);
    return bytes;
}

// V- blocks whose headers are all valid (step index 60), 29 % of the codes at 7 or 15 (the largest
// step up) and the rest random small ones: too few large codes for a count of them to notice, yet
// the step climbs to its top and stays there.
inline std::vector<std::uint8_t> CraftedIma(std::size_t blocks) {
    std::mt19937 random(29);
    std::vector<std::uint8_t> bytes;
    for (std::size_t b = 0; b < blocks; ++b) {
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), 60, 0});
        for (std::size_t i = 0; i < kImaCodeBytes; ++i) {
            std::uint8_t byte = 0;
            for (int nibble = 0; nibble < 2; ++nibble) {
                const unsigned code = random() % 100 < 29 ? (random() & 8U) | 7U : (random() & 8U) | (random() & 3U);
                byte = static_cast<std::uint8_t>(byte | code << (4 * nibble));
            }
            bytes.push_back(byte);
        }
    }
    return bytes;
}

// P- codes that hold the decoder's step index between 36 and 39, under where a count of codes near
// the top of the step table would look: noise at about -13 dBFS.
inline std::vector<std::uint8_t> CraftedOki(std::size_t count) {
    std::mt19937 random(36);
    std::vector<std::uint8_t> bytes;
    int index = 0;
    int pending = -1;
    for (std::size_t i = 0; i < 2 * count; ++i) {
        const unsigned sign = random() & 8U;
        const unsigned code = index < 37 ? sign | 4U | (index < 33 ? 3U : 0U) : sign | (random() & 3U);
        index = std::clamp(index + OkiIndexAdjust[code & 7U], 0, 48);
        if (pending < 0) {
            pending = static_cast<int>(code);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | static_cast<int>(code)));
            pending = -1;
        }
    }
    return bytes;
}

// GSM records of random bytes behind the signature nibble.
inline std::vector<std::uint8_t> CraftedGsm(std::size_t records) {
    std::vector<std::uint8_t> bytes = RandomBytes(records * kGsmRecordBytes, 34);
    for (std::size_t r = 0; r < records; ++r)
        bytes[r * kGsmRecordBytes] = static_cast<std::uint8_t>(0xD0 | (bytes[r * kGsmRecordBytes] & 0x0F));
    return bytes;
}

}  // namespace recplay::test
