// Signals the analysis tests are built from: the bundled calls' reference PCM, silence, tones and
// hiss of a given level, joined and scaled, all at 8000 samples per second.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace recplay::test {

using Samples = std::vector<std::int16_t>;
inline constexpr std::int64_t kSignalRate = 8000;

// The reference PCM of a bundled recording ("0001.DAT.pcm"): speech.
inline Samples SpeechSample(const std::string& name) {
    const Bytes bytes = ReadFile(SamplePath(name));
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

inline Samples Silence(double seconds) {
    return Samples(static_cast<std::size_t>(seconds * kSignalRate), 0);
}

inline Samples Tone(double seconds, double hz, double dbfs) {
    Samples samples(static_cast<std::size_t>(seconds * kSignalRate));
    const double amplitude = 32768 * std::pow(10, dbfs / 20);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSignalRate)));
    return samples;
}

// Gaussian noise whose level is `dbfs` RMS, the same for the same seed.
inline Samples Hiss(double seconds, double dbfs, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0, 32768 * std::pow(10, dbfs / 20));
    Samples samples(static_cast<std::size_t>(seconds * kSignalRate));
    for (auto& s : samples)
        s = static_cast<std::int16_t>(std::clamp(std::lround(gauss(random)), -32768L, 32767L));
    return samples;
}

inline Samples Scaled(Samples samples, double db) {
    const double gain = std::pow(10, db / 20);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(std::lround(s * gain));
    return samples;
}

inline Samples Join(std::initializer_list<Samples> parts) {
    Samples all;
    for (const Samples& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace recplay::test
