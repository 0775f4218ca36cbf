// Where the talking is: speech and silence segments of a call, found 10 ms at a time while the
// samples are decoded, in constant memory.
//
// A frame is speech when its energy stands 6 dB above the noise floor around it. The floor is the
// quietest frame within a second before it and within a second after it, whichever is louder, so
// that steady line hiss (or hum, or a hold tone) counts as floor from the moment it starts to the
// moment it stops, while speech, which falls between syllables, stands out of it. Frame decisions
// lag the samples by that second. Bursts shorter than 60 ms (clicks) are dropped, and speech either
// side of a pause shorter than 300 ms is one segment.
//
// Chosen by measurement over WebRTC's voice activity detector on the same signals: WebRTC took line
// hiss at -35 and -30 dBFS for speech in its three sensitive modes (hiss at -30 dBFS even in the
// fourth) and every 1 ms click for 70 ms of speech; this detector takes neither, finds speech in
// hiss 12 dB below it, and runs several times as fast. Steady hold music counts as silence here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace recplay {

inline constexpr std::int64_t kActivityFrameSamples = 80;  // 10 ms at 8000 samples per second

// Samples [beginSample, endSample) of the recording.
struct SpeechSegment {
    std::int64_t beginSample = 0;
    std::int64_t endSample = 0;
    friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

class SpeechActivity {
public:
    // Called with each segment once it can no longer grow, in order.
    using SegmentFound = std::function<void(const SpeechSegment&)>;
    explicit SpeechActivity(SegmentFound found) : found_(std::move(found)) {}

    // Samples in order, in pieces of any size.
    void Feed(std::span<const std::int16_t> samples);
    // The recording ended: decides the frames still waiting for what follows them and reports the
    // last segment. A trailing piece shorter than a frame is not judged.
    void Finish();

    // Frames of the floor window either side of a frame: 1 s.
    static constexpr std::int64_t kFloorFrames = 100;

private:
    // Frames of a sliding window whose energies rise from front to back: the front is the window's
    // quietest frame, so each floor costs a few steps rather than a walk over a second of frames.
    class RisingFrames {
    public:
        bool Empty() const { return begin_ == end_; }
        std::int64_t Front() const { return frames_[begin_ % kCapacity]; }
        std::int64_t Back() const { return frames_[(end_ - 1) % kCapacity]; }
        void PopFront() { ++begin_; }
        void PopBack() { --end_; }
        void PushBack(std::int64_t frame) { frames_[end_++ % kCapacity] = frame; }

    private:
        static constexpr std::size_t kCapacity = 128;  // a window holds at most kFloorFrames + 1
        std::array<std::int64_t, kCapacity> frames_{};
        std::size_t begin_ = 0, end_ = 0;
    };

    double Energy(std::int64_t frame) const {
        return energyDb_[static_cast<std::size_t>(frame % static_cast<std::int64_t>(energyDb_.size()))];
    }
    void AddFrame(double energyDb);
    void Decide(std::int64_t frame);
    void EndRun(std::int64_t beginFrame, std::int64_t endFrame);

    SegmentFound found_;
    std::int64_t frameSum_ = 0;                            // sum of squares of the frame being filled
    std::int64_t frameFill_ = 0;                           // samples in it
    std::int64_t frames_ = 0;                              // whole frames measured
    std::int64_t decided_ = 0;                             // frames judged speech or silence
    std::array<double, 2 * kFloorFrames + 1> energyDb_{};  // frames decided_ - kFloorFrames on, by frame % size
    RisingFrames before_;                                  // of the second before the frame to judge
    RisingFrames after_;                                   // of the frames after it
    bool inRun_ = false;                                   // the last judged frame was speech
    std::int64_t runBegin_ = 0;                            // its run's first frame
    bool pending_ = false;                                 // a segment that a following burst may still join
    std::int64_t pendingBegin_ = 0;                        // frames
    std::int64_t pendingEnd_ = 0;
};

}  // namespace recplay
