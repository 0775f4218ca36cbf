// A sound sink for the engine's tests: a device that holds `leadSamples` ahead of what is heard and
// hears only when the test moves its clock. Everything heard is kept, so a test sees exactly which
// samples were played, in which order, with no sound server and no waiting.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "player/sound_sink.h"

namespace recplay::test {

class TestSink final : public SoundSink {
public:
    explicit TestSink(std::int64_t leadSamples = 800) : lead_(leadSamples) {}

    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }

    std::optional<SinkProblem> Start(Format format, Client* client) override {
        format_ = format;
        if (refuse) {
            client_ = nullptr;
            return refuse;
        }
        client_ = client;
        queued_.clear();
        heardSince_ = 0;
        corked_ = false;
        ended_ = false;
        lost_ = false;
        ++starts;
        Refill();
        return std::nullopt;
    }
    void Stop() override {
        client_ = nullptr;
        queued_.clear();
        lost_ = false;
    }
    void SetCorked(bool corked) override { corked_ = corked; }
    void Flush() override {
        queued_.clear();
        heardSince_ = 0;
        ended_ = false;
        ++flushes;
        Refill();
    }
    std::optional<std::int64_t> HeardSamples() override {
        if (!client_ || lost_)
            return std::nullopt;
        return heardSince_;
    }
    std::int64_t ClockMicros() const override { return clockMicros_.load(); }

    // ---- the test's side ----

    // Moves the clock by `milliseconds`: an uncorked stream hears what it holds at the format's
    // rate, in 5 ms steps, asking the client for more after each as a device would.
    void Advance(int milliseconds) {
        std::lock_guard lock(mutex_);
        for (int done = 0; done < milliseconds; done += 5) {
            const int step = std::min(5, milliseconds - done);
            clockMicros_ += std::int64_t{step} * 1000;
            if (!client_ || corked_ || lost_)
                continue;
            const auto count = std::min<std::int64_t>(std::ssize(queued_), std::int64_t{format_.sampleRate} * step / 1000);
            heard.insert(heard.end(), queued_.begin(), queued_.begin() + count);
            queued_.erase(queued_.begin(), queued_.begin() + count);
            heardSince_ += count;
            Refill();
            if (ended_ && queued_.empty()) {
                ended_ = false;
                client_->Drained();
            }
        }
    }

    // The server goes away: what the device held is lost.
    void Lose(SinkProblem::Kind kind) {
        std::lock_guard lock(mutex_);
        lost_ = true;
        queued_.clear();
        if (client_)
            client_->Lost({kind, 0});
    }
    // It is back: a new stream asks from the start.
    void Restore() {
        std::lock_guard lock(mutex_);
        lost_ = false;
        heardSince_ = 0;
        ended_ = false;
        if (client_) {
            client_->Back();
            Refill();
        }
    }

    bool Streaming() {
        std::lock_guard lock(mutex_);
        return client_ != nullptr;
    }
    bool Corked() {
        std::lock_guard lock(mutex_);
        return corked_;
    }

    std::vector<std::int16_t> heard;     // every sample heard, in order
    std::optional<SinkProblem> refuse;   // the next starts fail so
    int starts = 0;
    int flushes = 0;

private:
    void Refill() {
        if (!client_ || lost_ || ended_)
            return;
        while (std::ssize(queued_) < lead_) {
            std::vector<std::int16_t> room(static_cast<std::size_t>(lead_ - std::ssize(queued_)));
            const Client::Pulled pulled = client_->Fill(room);
            queued_.insert(queued_.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(pulled.count));
            if (pulled.ended) {
                ended_ = true;
                if (queued_.empty() && !corked_) {
                    ended_ = false;
                    client_->Drained();
                }
                return;
            }
            if (pulled.count < room.size())
                return;
        }
    }

    std::recursive_mutex mutex_;
    const std::int64_t lead_;
    Format format_;
    Client* client_ = nullptr;
    std::deque<std::int16_t> queued_;
    std::int64_t heardSince_ = 0;
    bool corked_ = false;
    bool ended_ = false;
    bool lost_ = false;
    std::atomic<std::int64_t> clockMicros_{0};
};

}  // namespace recplay::test
