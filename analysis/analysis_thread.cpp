/*
 * Moves samples from the feeding thread to a worker thread that runs the analysis, through a ring
 * of kBlocks blocks used in turn. Feed fills blocks_[filling_] and HandOn counts each full block
 * into handedOn_ under the mutex. Run takes blocks_[analysing_] in the same order, analyses it
 * with the mutex released, clears it and counts it back. Finish hands on a partly filled block,
 * joins the thread and only then finishes the analysis. The destructor instead stops the thread
 * and leaves the analysis unfinished.
 */
#include "analysis/analysis_thread.h"

#include <algorithm>

namespace recplay {

AnalysisThread::AnalysisThread(RecordingAnalysis& analysis) : analysis_(analysis) {
    for (auto& block : blocks_)
        block.reserve(kBlockSamples);
    thread_ = std::thread([this] { Run(); });
}

AnalysisThread::~AnalysisThread() {
    // After Finish the thread is already joined, so the destructor has nothing to stop.
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        abandoned_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void AnalysisThread::Feed(std::span<const std::int16_t> samples) {
    while (!samples.empty()) {
        std::vector<std::int16_t>& block = blocks_[filling_];
        const std::size_t n = std::min(samples.size(), kBlockSamples - block.size());
        block.insert(block.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
        samples = samples.subspan(n);
        if (block.size() == kBlockSamples)
            HandOn();
    }
}

void AnalysisThread::HandOn() {
    std::unique_lock lock(mutex_);
    ++handedOn_;
    changed_.notify_all();
    filling_ = (filling_ + 1) % kBlocks;
    // The next block to fill must be one the thread is done with.
    changed_.wait(lock, [&] { return handedOn_ < kBlocks; });
}

void AnalysisThread::Finish() {
    if (!blocks_[filling_].empty())
        HandOn();
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    analysis_.Finish();
}

void AnalysisThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return handedOn_ > 0 || ending_; });
        // Reached with handedOn_ at zero only once ending_ is set and every block has been
        // analysed; with abandoned_ set, blocks still handed on are left unanalysed.
        if (abandoned_ || handedOn_ == 0)
            return;
        std::vector<std::int16_t>& block = blocks_[analysing_];
        lock.unlock();
        analysis_.Feed(block);
        block.clear();
        lock.lock();
        analysing_ = (analysing_ + 1) % kBlocks;
        --handedOn_;
        changed_.notify_all();
    }
}

}  // namespace recplay
