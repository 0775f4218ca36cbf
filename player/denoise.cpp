#include "player/denoise.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <new>

namespace recplay {
namespace {

// How late the suppressor's output comes at 8 kHz: its analysis window (128 samples) less its frame.
constexpr std::int64_t kDelaySamples = 48;

}  // namespace

struct Denoiser::Suppressor {
    Suppressor() : apm(webrtc::AudioProcessing::Create()) {
        if (!apm)
            throw std::bad_alloc();
        // Every other part of the audio processing stays off: only the noise suppressor runs.
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        apm->noise_suppression()->Enable(true);
    }
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame frame;
};

Denoiser::Denoiser() = default;
Denoiser::~Denoiser() = default;

void Denoiser::Start(std::span<const std::int16_t> lead) {
    // A fresh suppressor: one that heard another place would carry its noise estimate over.
    suppressor_ = std::make_unique<Suppressor>();
    primed_ = false;
    finished_ = false;
    waiting_.clear();
    written_ = 0;
    given_ = 0;
    ready_.clear();
    readyHead_ = 0;
    toSkip_ = kDelaySamples;
    if (lead.size() >= kPrimeSamples / 2)
        Prime(lead.last(std::min(lead.size(), kPrimeSamples)));
}

void Denoiser::Prime(std::span<const std::int16_t> lead) {
    // Whole frames only, the oldest part dropped, so that the stretch starts on a frame.
    lead = lead.last(lead.size() / kFrameSamples * kFrameSamples);
    toSkip_ += static_cast<std::int64_t>(lead.size());
    for (std::size_t at = 0; at < lead.size(); at += kFrameSamples)
        ProcessFrame(lead.data() + at);
    primed_ = true;
}

void Denoiser::Write(std::span<const std::int16_t> samples) {
    if (!suppressor_)
        Start();
    written_ += static_cast<std::int64_t>(samples.size());
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
    if (!primed_) {
        if (waiting_.size() < kPrimeSamples)
            return;
        const std::vector<std::int16_t> backwards(waiting_.rend() - kPrimeSamples, waiting_.rend());
        Prime(backwards);
    }
    Process();
}

void Denoiser::Finish() {
    if (!suppressor_ || finished_)
        return;
    if (!primed_) {
        // Shorter than a second: what there is, backwards.
        const std::vector<std::int16_t> backwards(waiting_.rbegin(), waiting_.rend());
        Prime(backwards);
    }
    finished_ = true;
    // Silence after the end pushes the delayed samples out; only the stretch's own are kept.
    waiting_.resize(waiting_.size() + kFrameSamples + kDelaySamples, 0);
    Process();
}

void Denoiser::Process() {
    std::size_t at = 0;
    for (; at + kFrameSamples <= waiting_.size(); at += kFrameSamples)
        ProcessFrame(waiting_.data() + at);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(at));
    if (finished_)
        waiting_.clear();
}

void Denoiser::ProcessFrame(const std::int16_t* samples) {
    webrtc::AudioFrame& frame = suppressor_->frame;
    frame.sample_rate_hz_ = kSampleRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrameSamples;
    std::copy_n(samples, kFrameSamples, frame.data_);
    suppressor_->apm->ProcessStream(&frame);
    std::span<const std::int16_t> out(frame.data_, kFrameSamples);
    const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(toSkip_, kFrameSamples));
    toSkip_ -= static_cast<std::int64_t>(skip);
    out = out.subspan(skip);
    // Never more out than went in: the silence Finish adds is not the stretch's.
    out = out.first(
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), written_ - given_)));
    ready_.insert(ready_.end(), out.begin(), out.end());
    given_ += static_cast<std::int64_t>(out.size());
}

std::size_t Denoiser::Read(std::span<std::int16_t> out) {
    const std::size_t count = std::min(out.size(), Ready());
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_), count, out.begin());
    readyHead_ += count;
    if (readyHead_ == ready_.size()) {
        ready_.clear();
        readyHead_ = 0;
    } else if (readyHead_ >= 4096) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
        readyHead_ = 0;
    }
    return count;
}

}  // namespace recplay
