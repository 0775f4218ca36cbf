// Numbers that stand in for listening: fundamental frequency, long-term spectrum, sample files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace recplay::sound_measures {

constexpr int kSampleRate = 8000;

inline std::vector<std::int16_t> ReadPcm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

inline std::vector<std::int16_t> Tone(double hz, double seconds, double amplitude = 10000.0) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate)));
    }
    return samples;
}

struct FramePitch {
    double hz = 0.0;
    double strength = 0.0;  // normalised autocorrelation at the chosen lag, 1 = perfectly periodic
};

// Voice range 60..400 Hz; the first lag whose normalised autocorrelation comes within 10 % of the best
// wins, so a pitch is not mistaken for its half (the lag of two periods correlates nearly as well).
inline FramePitch PitchOfFrame(std::span<const std::int16_t> frame) {
    const int minLag = kSampleRate / 400;
    const int maxLag = kSampleRate / 60;
    const int n = static_cast<int>(frame.size());
    if (n <= 2 * maxLag) {
        return {};
    }
    std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i + lag < n; ++i) {
            const double a = frame[static_cast<std::size_t>(i)];
            const double b = frame[static_cast<std::size_t>(i + lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[static_cast<std::size_t>(lag)] = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
    }
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        best = std::max(best, r[static_cast<std::size_t>(lag)]);
    }
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double c = r[static_cast<std::size_t>(lag)];
        const double before = r[static_cast<std::size_t>(lag - 1)];
        const double after = r[static_cast<std::size_t>(lag + 1)];
        if (c >= 0.9 * best && c >= before && c >= after) {
            // Parabolic interpolation between lags: integer lags alone are 5 % apart at 400 Hz.
            const double denominator = before - 2.0 * c + after;
            const double shift = denominator != 0.0 ? 0.5 * (before - after) / denominator : 0.0;
            return {kSampleRate / (lag + shift), c};
        }
    }
    return {};
}

// Median fundamental over the voiced frames (loud enough and clearly periodic) of 40 ms, 10 ms apart.
inline double MedianPitch(std::span<const std::int16_t> samples) {
    constexpr std::size_t kFrame = 320;
    constexpr std::size_t kHop = 80;
    double loudest = 0.0;
    std::vector<double> rms;
    for (std::size_t at = 0; at + kFrame <= samples.size(); at += kHop) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + kFrame; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        rms.push_back(std::sqrt(sum / kFrame));
        loudest = std::max(loudest, rms.back());
    }
    std::vector<double> pitches;
    for (std::size_t k = 0; k < rms.size(); ++k) {
        if (rms[k] < 0.1 * loudest) {
            continue;
        }
        const FramePitch p = PitchOfFrame(samples.subspan(k * kHop, kFrame));
        if (p.strength > 0.7) {
            pitches.push_back(p.hz);
        }
    }
    if (pitches.empty()) {
        return 0.0;
    }
    std::nth_element(pitches.begin(), pitches.begin() + static_cast<std::ptrdiff_t>(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

// Median ratio of output pitch to recording pitch over loud, clearly voiced frames aligned in recording
// time (output sample t stands for recording sample t * rate). Comparing frame by frame, rather than
// two overall medians, keeps the measure from moving when a stretch changes how much of each sound is kept.
inline double AlignedPitchRatio(std::span<const std::int16_t> recording, std::span<const std::int16_t> stretched,
                                double rate) {
    constexpr std::size_t kFrame = 320;
    constexpr std::size_t kHop = 160;
    auto rms = [](std::span<const std::int16_t> frame) {
        double sum = 0.0;
        for (const std::int16_t s : frame) {
            sum += static_cast<double>(s) * s;
        }
        return std::sqrt(sum / static_cast<double>(frame.size()));
    };
    double loudest = 0.0;
    for (std::size_t at = 0; at + kFrame <= recording.size(); at += kHop) {
        loudest = std::max(loudest, rms(recording.subspan(at, kFrame)));
    }
    std::vector<double> ratios;
    for (std::size_t at = 0; at + kFrame <= stretched.size(); at += kHop) {
        const auto from = static_cast<std::size_t>(std::llround(static_cast<double>(at) * rate));
        if (from + kFrame > recording.size()) {
            break;
        }
        if (rms(recording.subspan(from, kFrame)) < 0.1 * loudest) {
            continue;
        }
        const FramePitch original = PitchOfFrame(recording.subspan(from, kFrame));
        const FramePitch result = PitchOfFrame(stretched.subspan(at, kFrame));
        if (original.strength > 0.8 && result.strength > 0.8) {
            ratios.push_back(result.hz / original.hz);
        }
    }
    if (ratios.empty()) {
        return 0.0;
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

// Long-term average power spectrum in dB, 31.25 Hz bins (256-point frames, Hann window).
inline std::vector<double> AverageSpectrumDb(std::span<const std::int16_t> samples) {
    constexpr std::size_t kN = 256;
    std::vector<double> power(kN / 2 + 1, 0.0);
    std::vector<double> window(kN);
    for (std::size_t i = 0; i < kN; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kN);
    }
    std::vector<double> cosines(kN), sines(kN);
    for (std::size_t i = 0; i < kN; ++i) {
        cosines[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kN);
        sines[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / kN);
    }
    std::vector<double> x(kN);
    for (std::size_t at = 0; at + kN <= samples.size(); at += kN / 2) {
        for (std::size_t i = 0; i < kN; ++i) {
            x[i] = samples[at + i] * window[i];
        }
        for (std::size_t k = 0; k < power.size(); ++k) {
            double re = 0.0, im = 0.0;
            for (std::size_t i = 0; i < kN; ++i) {
                re += x[i] * cosines[(k * i) % kN];
                im -= x[i] * sines[(k * i) % kN];
            }
            power[k] += re * re + im * im;
        }
    }
    std::vector<double> db(power.size());
    for (std::size_t k = 0; k < power.size(); ++k) {
        db[k] = 10.0 * std::log10(power[k] + 1e-9);
    }
    return db;
}

// Root-mean-square difference in dB between two spectra after removing their level difference, over
// the telephone band (300..3400 Hz): a stretch that keeps the voice keeps the spectrum's shape.
inline double SpectrumShapeDistanceDb(std::span<const double> a, std::span<const double> b) {
    const std::size_t first = 300 * 256 / kSampleRate;
    const std::size_t last = 3400 * 256 / kSampleRate;
    double mean = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        mean += a[k] - b[k];
    }
    mean /= static_cast<double>(last - first + 1);
    double sum = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        const double d = a[k] - b[k] - mean;
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(last - first + 1));
}

}  // namespace recplay::sound_measures
