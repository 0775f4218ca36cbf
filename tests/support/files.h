// File helpers the test programs share: whole-file reads and writes, the bundled samples, and the
// WAV header that a converted recording must start with, spelled out field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace recplay::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string SamplePath(const std::string& name) {
    return std::string(RECPLAY_SAMPLES_DIR) + "/" + name;
}

// The 44-byte header of 16-bit mono PCM at 8000 samples per second describing `dataBytes`.
inline Bytes ExpectedHeader(std::uint32_t dataBytes) {
    Bytes h;
    const auto text = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&](std::uint16_t v) {
        h.push_back(static_cast<std::uint8_t>(v));
        h.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF"), u32(dataBytes + 36), text("WAVE"), text("fmt "), u32(16), u16(1), u16(1), u32(8000), u32(16000),
        u16(2), u16(16), text("data"), u32(dataBytes);
    return h;
}

}  // namespace recplay::test
