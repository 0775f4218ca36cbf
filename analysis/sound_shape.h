// Whether a loud sound is a sound at all, or noise: how well the steps from sample to sample of a
// decoded recording foretell themselves, stretch by stretch. The steps of speech, tones, DTMF, fax
// signals, music, even of loud hiss, follow from the steps before them (an eighth-order linear
// predictor fitted to a stretch takes 2.3 dB out of speech in hiss at 10 dB SNR, 17 dB out of a
// tone); ADPCM codes that are not the coding of a sound, however their statistics were crafted, add
// a step the decoder cannot foretell each time (1.1 dB at most), and so does any decoded noise that
// walks at random. The level of the sound plays no part, so a full-scale tone is as good as a quiet
// one. Quiet stretches (under -30 dBFS RMS, the mean taken away) are not measured: hiss on a silent
// line alarms nobody. The content check (content_check.h) asks it of the bytes a recording starts
// with; the analysis (recording_analysis.h) of every second of a recording as it is converted.
#pragma once

#include <cstdint>
#include <span>

namespace recplay {

class SoundShape {
public:
    static constexpr std::size_t kStretch = 256;
    static constexpr int kOrder = 8;
    // Below this prediction gain a loud sound is noise. Measured on the labelled table of
    // tests/analysis/content_check_test.cpp: noise of every kind, crafted or not, stays at or under
    // 1.1 dB; the least predictable real sounds, speech in loud hiss at 10 dB SNR and clipped speech,
    // keep 2.3 and 3.4 dB, the sample calls 4.8.
    static constexpr double kNoiseGainDb = 1.6;
    // Stretches under this mean square (-30 dBFS), the mean taken away, are not measured.
    static constexpr double kLoudMeanSquare = 32768.0 * 32768.0 * 1e-3;

    // Measures one stretch of kStretch samples; `before` is the sample before it. Returns its sum of
    // squares with its mean taken away.
    double Measure(std::span<const std::int16_t> stretch, std::int16_t before);
    // Loud stretches measured.
    std::uint64_t LoudStretches() const { return loud_; }
    // Their energy over what the predictor leaves of it, in dB; 0 with none.
    double PredictionGainDb() const;
    // What was measured is noise (true with nothing measured: ask LoudStretches first).
    bool NoiseLike() const { return PredictionGainDb() < kNoiseGainDb; }

private:
    std::uint64_t loud_ = 0;
    double energy_ = 0;    // of the loud stretches
    double residual_ = 0;  // what the predictor leaves of it
};

}  // namespace recplay
