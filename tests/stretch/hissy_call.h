// A call whose speech and hiss are known apart, for measuring hiss reduction: the sample calls with
// pauses between them, white hiss added at a chosen level below the speech, and the power of the
// speech and of the pauses in any version of it. Shared by the denoiser's own tests and recconv's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/stretch/sound_measures.h"

namespace recplay::hissy_call {

using Samples = std::vector<std::int16_t>;

struct Call {
    Samples clean;
    std::vector<std::pair<std::size_t, std::size_t>> speech;  // [begin, end) of each stretch of speech
};

// Two seconds of pause, a sample call, two seconds of pause, another, two seconds of pause.
inline Call PausesAndSpeech() {
    Call call;
    for (const char* name : {"0001.DAT.pcm", "V-0002.DAT.pcm"}) {
        call.clean.resize(call.clean.size() + 16000, 0);
        const Samples speech = sound_measures::ReadPcm(std::string(RECPLAY_SAMPLES_DIR "/") + name);
        call.speech.push_back({call.clean.size(), call.clean.size() + speech.size()});
        call.clean.insert(call.clean.end(), speech.begin(), speech.end());
    }
    call.clean.resize(call.clean.size() + 16000, 0);
    return call;
}

inline double Power(const Samples& samples, std::size_t begin, std::size_t end) {
    double energy = 0;
    for (std::size_t i = begin; i < end; ++i)
        energy += static_cast<double>(samples[i]) * samples[i];
    return energy / static_cast<double>(end - begin);
}

inline double Db(double power) {
    return 10 * std::log10(power / (32768.0 * 32768.0));
}

// The power of the speech stretches and of the pauses (less a quarter second at each edge, where a
// syllable may ring on).
struct Levels {
    double speechDb, pauseDb;
};
inline Levels Measure(const Samples& samples, const Call& call) {
    double speech = 0, pause = 0;
    std::size_t speechCount = 0, pauseCount = 0;
    std::size_t from = 0;
    auto addPause = [&](std::size_t begin, std::size_t end) {
        begin += 2000;
        end = end > 2000 ? end - 2000 : 0;
        if (end > begin) {
            pause += Power(samples, begin, end) * static_cast<double>(end - begin);
            pauseCount += end - begin;
        }
    };
    for (const auto& [begin, end] : call.speech) {
        addPause(from, begin);
        speech += Power(samples, begin, end) * static_cast<double>(end - begin);
        speechCount += end - begin;
        from = end;
    }
    addPause(from, samples.size());
    return {Db(speech / static_cast<double>(speechCount)), Db(pause / static_cast<double>(pauseCount))};
}

inline Samples WithHiss(const Call& call, double snrDb) {
    const double speechDb = Measure(call.clean, call).speechDb;
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0, 32768 * std::pow(10, (speechDb - snrDb) / 20));
    Samples noisy = call.clean;
    for (std::int16_t& v : noisy)
        v = static_cast<std::int16_t>(std::clamp<long>(std::lround(v + gauss(random)), -32768, 32767));
    return noisy;
}
}  // namespace recplay::hissy_call
