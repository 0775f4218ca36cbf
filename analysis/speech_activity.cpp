#include "analysis/speech_activity.h"

#include <algorithm>
#include <cmath>

#include "analysis/clones.h"

namespace recplay {
namespace {

// A frame this far above its floor is speech: white hiss measured in 10 ms frames stays within
// about 4 dB of its quietest frame over minutes.
constexpr double kAboveFloorDb = 6;
// Below this nothing is speech, however quiet the floor (P- silence decodes to about -63 dBFS).
constexpr double kQuietestSpeechDbfs = -60;
// A floor is never taken below this: digital silence would otherwise make any noise speech.
constexpr double kLowestFloorDbfs = -70;
constexpr std::int64_t kShortestBurstFrames = 6;   // 60 ms
constexpr std::int64_t kShortestPauseFrames = 30;  // 300 ms

constexpr double kFullScaleSquared = 32768.0 * 32768.0;

// Also built for AVX2, picked at run time where the processor has it.
RECPLAY_AVX2_CLONES std::int64_t SumOfSquares(std::span<const std::int16_t> samples) {
    std::int64_t sum = 0;
    for (const std::int16_t sample : samples)
        sum += std::int32_t{sample} * sample;
    return sum;
}

}  // namespace

void SpeechActivity::Feed(std::span<const std::int16_t> samples) {
    // Integer sums: exactly the double sums they replace (80 squares stay far below 2^53), and
    // free of a floating-point addition chain through every sample.
    while (!samples.empty()) {
        const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(kActivityFrameSamples - frameFill_));
        frameSum_ += SumOfSquares(samples.first(n));
        frameFill_ += static_cast<std::int64_t>(n);
        samples = samples.subspan(n);
        if (frameFill_ == kActivityFrameSamples) {
            // The tiny offset keeps digital silence finite: -100 dBFS, below every threshold.
            AddFrame(10 *
                     std::log10(static_cast<double>(frameSum_) / kActivityFrameSamples / kFullScaleSquared + 1e-10));
            frameSum_ = 0;
            frameFill_ = 0;
        }
    }
}

void SpeechActivity::AddFrame(double energyDb) {
    energyDb_[static_cast<std::size_t>(frames_ % static_cast<std::int64_t>(energyDb_.size()))] = energyDb;
    while (!after_.Empty() && Energy(after_.Back()) >= energyDb)
        after_.PopBack();
    after_.PushBack(frames_);
    ++frames_;
    // A frame is judged once the second after it is known.
    if (frames_ - decided_ > kFloorFrames)
        Decide(decided_++);
}

void SpeechActivity::Decide(std::int64_t frame) {
    const double e = Energy(frame);
    // The quietest frame within a second before and within a second after (as far as known).
    while (!after_.Empty() && after_.Front() <= frame)
        after_.PopFront();
    while (!before_.Empty() && before_.Front() < frame - kFloorFrames)
        before_.PopFront();
    const double before = before_.Empty() ? e : std::min(e, Energy(before_.Front()));
    const double after = after_.Empty() ? e : std::min(e, Energy(after_.Front()));
    while (!before_.Empty() && Energy(before_.Back()) >= e)
        before_.PopBack();
    before_.PushBack(frame);
    const double floor = std::max({before, after, kLowestFloorDbfs});
    const bool speech = e > floor + kAboveFloorDb && e > kQuietestSpeechDbfs;

    if (speech && !inRun_) {
        inRun_ = true;
        runBegin_ = frame;
    } else if (!speech && inRun_) {
        inRun_ = false;
        EndRun(runBegin_, frame);
    }
}

void SpeechActivity::EndRun(std::int64_t beginFrame, std::int64_t endFrame) {
    if (endFrame - beginFrame < kShortestBurstFrames)
        return;
    if (pending_ && beginFrame - pendingEnd_ < kShortestPauseFrames) {
        pendingEnd_ = endFrame;
        return;
    }
    if (pending_)
        found_({pendingBegin_ * kActivityFrameSamples, pendingEnd_ * kActivityFrameSamples});
    pending_ = true;
    pendingBegin_ = beginFrame;
    pendingEnd_ = endFrame;
}

void SpeechActivity::Finish() {
    while (decided_ < frames_)
        Decide(decided_++);
    if (inRun_) {
        inRun_ = false;
        EndRun(runBegin_, frames_);
    }
    if (pending_) {
        pending_ = false;
        found_({pendingBegin_ * kActivityFrameSamples, pendingEnd_ * kActivityFrameSamples});
    }
}

}  // namespace recplay
