// Faster or slower playback of recorded speech with the voice's pitch kept.
//
// Built on Sonic (Apache-2.0), which removes or repeats whole pitch periods found in the speech itself.
// Measured against SoundTouch on the bundled calls at 0.5..3x, both keep pitch and duration equally well;
// Sonic wins on what matters for a player of calls: about 40 ms of delay before the first stretched sample
// against SoundTouch's 100..120 ms (seeks and the first sound after a double-click stay quick), 16-bit
// samples in and out with no float conversion, and a permissive licence. SoundTouch needs less CPU, but
// Sonic's cost at 2x stays well under 1 % of one core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "player/gain.h"

struct sonicStreamStruct;

namespace recplay {

// Speech time stretch at a fixed 8000 Hz mono, pitch kept. Not thread-safe: one feeder owns it.
class TimeStretch {
public:
    static constexpr double kMinRate = 0.5;
    static constexpr double kMaxRate = 3.0;
    static constexpr int kSampleRate = 8000;

    TimeStretch();
    ~TimeStretch();
    TimeStretch(const TimeStretch&) = delete;
    TimeStretch& operator=(const TimeStretch&) = delete;

    // 0.5..3.0 (clamped, NaN counts as 1.0); applies to samples written afterwards. At exactly 1.0 samples pass
    // through untouched (bit for bit, no delay).
    void SetRate(double rate);
    double Rate() const { return rate_; }

    void Write(std::span<const std::int16_t> input);
    // As many stretched samples as are ready, up to output.size(); returns how many were stored.
    std::size_t Read(std::span<std::int16_t> output);
    // Input has ended: makes the tail held back for pitch analysis readable.
    void Flush();
    // Drops everything buffered, e.g. on a seek. The rate stays.
    void Clear();

    // Input written but not yet represented in the output read so far, in recording samples: the position
    // heard is the position written minus this.
    std::int64_t QueuedInputSamples() const;
    // Stretched samples ready to Read.
    std::size_t ReadySamples() const { return ready_.size() - readyHead_; }

private:
    // A stretch of input written at one rate, followed from input to the output read from it.
    struct Run {
        double rate = 1.0;
        std::int64_t inputWritten = 0;
        std::int64_t outputProduced = 0;
        std::int64_t outputRead = 0;
        double inputRead = 0.0;  // recording samples the output read so far stands for
        bool closed = false;     // all input of the run has come out: outputProduced is final
    };

    void CloseRun();
    void MoveStretchedToReady();
    void Account(std::size_t outputCount);

    double rate_ = 1.0;
    sonicStreamStruct* stream_ = nullptr;  // exists only while a run at a rate other than 1.0 holds input
    std::vector<std::int16_t> ready_;
    std::size_t readyHead_ = 0;
    std::deque<Run> runs_;  // oldest first; one per rate change not yet read out, so a handful at most
    std::int64_t inputWritten_ = 0;
    double inputRead_ = 0.0;
};

}  // namespace recplay
