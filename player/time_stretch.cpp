#include "player/time_stretch.h"

#include <sonic.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

namespace recplay {
namespace {

static_assert(std::is_same_v<std::int16_t, short>, "Sonic takes 16-bit samples as short");

// Sonic's full-resolution pitch search. At 8000 Hz its default searches a decimated signal, and a period
// off by one sample repeated many times moves the pitch: a 220 Hz tone came out 2 % flat at 3x. The full
// search keeps it within 0.2 % for about twice the CPU, still a fraction of a percent of one core.
constexpr int kSonicQuality = 1;

// Bounds the samples handed to Sonic at once, so its buffers stay small whatever the caller writes.
constexpr std::size_t kWriteChunk = 4096;

// Read-out samples kept in front of the ready buffer before they are dropped from it.
constexpr std::size_t kCompactAfter = 4096;

}  // namespace

TimeStretch::TimeStretch() = default;

TimeStretch::~TimeStretch() {
    if (stream_ != nullptr) {
        sonicDestroyStream(stream_);
    }
}

void TimeStretch::SetRate(double rate) {
    const double clamped = std::isnan(rate) ? 1.0 : std::clamp(rate, kMinRate, kMaxRate);
    if (clamped == rate_) {
        return;
    }
    // What was written at the old rate comes out at the old rate.
    CloseRun();
    rate_ = clamped;
}

void TimeStretch::Write(std::span<const std::int16_t> input) {
    if (input.empty()) {
        return;
    }
    if (runs_.empty() || runs_.back().closed) {
        runs_.push_back(Run{.rate = rate_});
    }
    Run& run = runs_.back();
    run.inputWritten += static_cast<std::int64_t>(input.size());
    if (rate_ == 1.0) {
        ready_.insert(ready_.end(), input.begin(), input.end());
        run.outputProduced += static_cast<std::int64_t>(input.size());
        return;
    }
    if (stream_ == nullptr) {
        stream_ = sonicCreateStream(kSampleRate, 1);
        if (stream_ == nullptr) {
            throw std::bad_alloc();
        }
        sonicSetQuality(stream_, kSonicQuality);
        sonicSetSpeed(stream_, static_cast<float>(rate_));
    }
    while (!input.empty()) {
        const std::size_t count = std::min(input.size(), kWriteChunk);
        // Sonic copies the samples and never writes through the pointer; its C interface just lacks the const.
        if (sonicWriteShortToStream(stream_, const_cast<short*>(input.data()), static_cast<int>(count)) == 0) {
            throw std::bad_alloc();
        }
        input = input.subspan(count);
        MoveStretchedToReady();
    }
}

std::size_t TimeStretch::Read(std::span<std::int16_t> output) {
    const std::size_t count = std::min(output.size(), ReadySamples());
    const auto from = ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_);
    std::copy(from, from + static_cast<std::ptrdiff_t>(count), output.begin());
    readyHead_ += count;
    if (readyHead_ == ready_.size()) {
        ready_.clear();
        readyHead_ = 0;
    } else if (readyHead_ >= kCompactAfter && readyHead_ * 2 >= ready_.size()) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
        readyHead_ = 0;
    }
    Account(count);
    return count;
}

void TimeStretch::Flush() {
    CloseRun();
    Account(0);
}

void TimeStretch::Clear() {
    if (stream_ != nullptr) {
        sonicDestroyStream(stream_);
        stream_ = nullptr;
    }
    ready_.clear();
    readyHead_ = 0;
    runs_.clear();
}

std::int64_t TimeStretch::QueuedInputSamples() const {
    double queued = 0.0;
    for (const Run& run : runs_) {
        queued += static_cast<double>(run.inputWritten) - run.inputRead;
    }
    return std::max<std::int64_t>(0, std::llround(queued));
}

void TimeStretch::CloseRun() {
    if (runs_.empty() || runs_.back().closed) {
        return;
    }
    if (stream_ != nullptr) {
        // Flushing makes Sonic process the samples it holds back for pitch analysis; a fresh stream for
        // the next run then starts without the old run's history.
        sonicFlushStream(stream_);
        MoveStretchedToReady();
        sonicDestroyStream(stream_);
        stream_ = nullptr;
    }
    runs_.back().closed = true;
}

void TimeStretch::MoveStretchedToReady() {
    Run& run = runs_.back();
    for (int available = sonicSamplesAvailable(stream_); available > 0; available = sonicSamplesAvailable(stream_)) {
        const std::size_t before = ready_.size();
        ready_.resize(before + static_cast<std::size_t>(available));
        const int got = sonicReadShortFromStream(stream_, ready_.data() + before, available);
        ready_.resize(before + static_cast<std::size_t>(std::max(got, 0)));
        if (got <= 0) {
            break;
        }
        run.outputProduced += got;
    }
}

// Maps output read back to recording time. While a run is still open its output stands for `rate`
// recording samples each; once closed, its exact input/output ratio is known and the run ends exactly
// where its input ended, so rounding never accumulates across rate changes.
void TimeStretch::Account(std::size_t outputCount) {
    auto count = static_cast<std::int64_t>(outputCount);
    while (!runs_.empty()) {
        Run& run = runs_.front();
        const std::int64_t take = std::min(count, run.outputProduced - run.outputRead);
        run.outputRead += take;
        count -= take;
        if (run.closed || run.rate == 1.0) {
            run.inputRead = run.outputProduced == 0
                                ? static_cast<double>(run.inputWritten)
                                : static_cast<double>(run.inputWritten) * static_cast<double>(run.outputRead) /
                                      static_cast<double>(run.outputProduced);
        } else {
            run.inputRead =
                std::min(static_cast<double>(run.inputWritten), run.inputRead + static_cast<double>(take) * run.rate);
        }
        if (!run.closed || run.outputRead < run.outputProduced) {
            break;
        }
        runs_.pop_front();
    }
}

}  // namespace recplay
