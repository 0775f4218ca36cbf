// A RecordingAnalysis fed on a thread of its own, so that the thread that decodes and writes a
// recording only copies the samples on: the analysis costs about 2 ns a sample, close to what
// decoding and writing V- costs, and the two then run side by side on two cores instead of one
// after the other.
//
// The samples travel in a few fixed blocks (memory stays constant whatever the length), and large
// ones: waking the thread is a system call, and at a block per second of audio those calls cost
// the converting thread a fifth of V-'s decoding. The feeding thread waits only when every block
// is still being analysed, i.e. when the analysis is slower than the decoding (on a machine whose
// other core is busy): the analysis never drops samples, so it never differs from one fed directly.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "analysis/recording_analysis.h"

namespace recplay {

class AnalysisThread {
public:
    explicit AnalysisThread(RecordingAnalysis& analysis);
    // Without Finish (a conversion that failed or was cancelled): the thread stops as soon as it
    // can, and the analysis is left unfinished.
    ~AnalysisThread();
    AnalysisThread(const AnalysisThread&) = delete;
    AnalysisThread& operator=(const AnalysisThread&) = delete;

    // From one thread, samples in order.
    void Feed(std::span<const std::int16_t> samples);
    // Hands on the rest, waits until everything is analysed and finishes the analysis.
    void Finish();

    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kBlockSamples = 65536;  // about eight seconds

private:
    void HandOn();  // the block being filled goes to the thread
    void Run();

    RecordingAnalysis& analysis_;
    std::array<std::vector<std::int16_t>, kBlocks> blocks_;  // each filled up to its size, then analysed
    std::size_t filling_ = 0;                                // the block Feed fills (the feeder's alone)
    std::mutex mutex_;                                       // guards what follows
    std::condition_variable changed_;
    std::size_t handedOn_ = 0;   // blocks handed on and not yet analysed, from analysing_ on
    std::size_t analysing_ = 0;  // the oldest of them
    bool ending_ = false;        // nothing more is handed on
    bool abandoned_ = false;     // stop without analysing the rest
    std::thread thread_;
};

}  // namespace recplay
