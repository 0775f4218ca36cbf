// Less line hiss: WebRTC's noise suppressor (Debian's libwebrtc-audio-processing, its 0.3 API) at
// its moderate level, on 8 kHz mono, behind an interface of our own that knows nothing of WebRTC, so
// that the player and recconv share it and a later WebRTC API changes one file.
//
// The suppressor learns the noise as it goes: started cold it takes about a second to reach its
// full effect. So every stretch of sound is primed first: with the second before it when there is
// one (a player's seek), otherwise with its own first second played backwards (the same sound, and
// it joins the stretch's first sample without a step), whose output is thrown away. It works on
// 10 ms frames and gives its output 48 samples late; this class hides both: sample k out is sample
// k in, denoised, and Finish lets the last ones out.
//
// Measured on the sample calls between pauses in white hiss at 10, 20 and 30 dB SNR
// (tests/stretch/denoise_test.cpp): the pauses 12 dB quieter, from the first second on, the speech
// 11 dB further above the hiss than before. It costs 0.4 % of a core for each second of recording
// per second (bench/player/playback_cpu_bench.cpp: the engine at 1x 0.03 % without, 0.42 % with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace recplay {

class Denoiser {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr std::size_t kFrameSamples = 80;  // 10 ms
    // How much sound before a stretch primes the suppressor: a second.
    static constexpr std::size_t kPrimeSamples = 8000;

    Denoiser();
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Starts a new stretch of sound, forgetting the last. `lead` is the sound just before it, if any
    // (its last kPrimeSamples count); with less than half a second of it, the stretch's own first
    // second, backwards, primes the suppressor instead, and nothing comes out until that second has
    // been written (or Finish).
    void Start(std::span<const std::int16_t> lead = {});
    // The stretch's samples, in pieces of any size.
    void Write(std::span<const std::int16_t> samples);
    // The stretch has ended: what is held comes out.
    void Finish();
    // Denoised samples ready, in order, up to out.size(); returns how many.
    std::size_t Read(std::span<std::int16_t> out);
    std::size_t Ready() const { return ready_.size() - readyHead_; }

private:
    struct Suppressor;

    void Prime(std::span<const std::int16_t> lead);
    void Process();  // the whole frames waiting
    void ProcessFrame(const std::int16_t* frame);

    std::unique_ptr<Suppressor> suppressor_;
    bool primed_ = false;
    bool finished_ = false;
    std::vector<std::int16_t> waiting_;  // written, not yet a whole frame (or the first second, before priming)
    std::int64_t toSkip_ = 0;            // outputs still to throw away: the priming's and the delay's
    std::int64_t written_ = 0;           // samples of the stretch written
    std::int64_t given_ = 0;             // ... put in ready_
    std::vector<std::int16_t> ready_;
    std::size_t readyHead_ = 0;
};

}  // namespace recplay
