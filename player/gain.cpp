#include "player/gain.h"

#include "analysis/true_peak.h"

namespace recplay {
namespace {

static_assert(TruePeak::kTaps == 2 * PeakLimiter::kReach, "the limiter looks where the true peak's taps reach");

// The recovery after a peak: a 20 ms time constant at 8000 samples a second.
const double kRecovery = 1.0 - std::exp(-1.0 / 160.0);

}  // namespace

void PeakLimiter::Push(std::int16_t sample, double gain) {
    const std::int64_t n = pushed_++;
    scaled_[static_cast<std::size_t>(n & (kRing - 1))] = sample * gain;
    boosted_[static_cast<std::size_t>(n & (kRing - 1))] = gain > 1.0;
    Process();
}

void PeakLimiter::Process() {
    auto at = [](std::int64_t index) { return static_cast<std::size_t>(index & (kRing - 1)); };
    constexpr auto reach = static_cast<std::int64_t>(kReach);
    constexpr auto attack = static_cast<std::int64_t>(kAttack);
    // The place whose interpolation the newest sample completes.
    const std::int64_t m = pushed_ - 1 - reach;
    if (m < 0)
        return;
    double need = 1.0;
    if (boosted_[at(m)] || boosted_[at(m + 1)]) {
        double peak = std::fabs(scaled_[at(m)]);
        for (const auto& taps : TruePeak::Phases()) {
            double value = 0;
            for (std::int64_t k = 0; k < 2 * reach; ++k)
                value += taps[static_cast<std::size_t>(k)] * scaled_[at(m - reach + 1 + k)];
            peak = std::max(peak, std::fabs(value));
        }
        if (peak > kCeiling)
            need = kCeiling / peak;
    }
    need_[at(m)] = need;

    // The running minimum that ends at this place: the gain of sample j must serve every place
    // whose interpolation weighs it, and the kAttack - 1 places before a sample ramp towards it.
    const std::int64_t j = m - reach + 1;
    double lowest = 1.0;
    for (std::int64_t place = std::max<std::int64_t>(j - attack + 1 - reach, 0); place <= m; ++place)
        lowest = std::min(lowest, need_[at(place)]);
    floor_[at(j)] = lowest;

    const std::int64_t k = j - attack + 1;
    if (k < 0)
        return;
    double sum = 0;
    for (std::int64_t i = k; i <= j; ++i)
        sum += i < 0 ? 1.0 : floor_[at(i)];
    // A mean of ones is exactly one: at unity nothing changes the samples.
    const double mean = sum / static_cast<double>(attack);
    released_ = std::min(mean, released_ + (1.0 - released_) * kRecovery);
    if (k >= pushed_ - padding_)
        return;  // the silence Finish added to see past the end
    if (k < emitted_)
        return;  // Release gave it out already
    ++emitted_;
    constexpr double kLow = std::numeric_limits<std::int16_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int16_t>::max();
    // Clamped in double before the conversion: converting an out-of-range double is undefined.
    ready_.push_back(static_cast<std::int16_t>(std::clamp(std::nearbyint(scaled_[at(k)] * released_), kLow, kHigh)));
}

std::size_t PeakLimiter::Pop(std::span<std::int16_t> out) {
    const std::size_t count = std::min(out.size(), ready_.size() - readyHead_);
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_), count, out.begin());
    readyHead_ += count;
    popped_ += static_cast<std::int64_t>(count);
    if (readyHead_ == ready_.size()) {
        ready_.clear();
        readyHead_ = 0;
    }
    return count;
}

void PeakLimiter::Finish() {
    if (padding_ > 0)
        return;
    for (std::size_t i = 0; i < kDelay; ++i) {
        ++padding_;
        Push(0, 0.0);
    }
}

void PeakLimiter::Release() {
    const std::int64_t unknown = pushed_ - padding_ - emitted_;
    if (unknown <= 0 || padding_ > 0)
        return;
    PeakLimiter ahead = *this;
    ahead.Finish();
    ready_.insert(ready_.end(), ahead.ready_.end() - unknown, ahead.ready_.end());
    emitted_ += unknown;
}

void PeakLimiter::Reset() {
    scaled_.fill(0.0);
    boosted_.fill(false);
    pushed_ = 0;
    popped_ = 0;
    padding_ = 0;
    emitted_ = 0;
    released_ = 1.0;
    ready_.clear();
    readyHead_ = 0;
}

void ApplyGain(std::span<std::int16_t> samples, double linearGain, double most) {
    const double gain = std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, most);
    if (gain == 1.0)
        return;
    PeakLimiter limiter;
    std::size_t out = 0;
    for (const std::int16_t sample : samples) {
        limiter.Push(sample, gain);
        out += limiter.Pop(samples.subspan(out));
    }
    limiter.Finish();
    out += limiter.Pop(samples.subspan(out));
}

}  // namespace recplay
