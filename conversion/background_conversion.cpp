/*
 * Runs one conversion at a time on a detached thread, so the caller never waits on decoding. The
 * object and its thread share a Run record through shared_ptr, so the thread can outlive the
 * object. Start cancels the current run and drops left-behind runs that have ended. It then picks
 * a WAV name that no left-behind run holds and launches the thread. Cancel raises the run's cancel
 * flag and waits briefly; a run that does not stop is parked in leftBehind_. Wait blocks on the
 * run's condition variable until the finished flag is set.
 */
#include "conversion/background_conversion.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace recplay {

BackgroundConversion::~BackgroundConversion() {
    // The constructor marks its initial Run finished, so destroying an object that never started
    // anything returns at once.
    Cancel();
}

bool BackgroundConversion::WaitFor(Run& run, int waitMs) {
    std::unique_lock lock(run.mutex);
    if (waitMs < 0) {
        // The predicate covers spurious wakeups and a run that finished before the wait began.
        run.ended.wait(lock, [&] { return run.finished; });
        return true;
    }
    // wait_for with a predicate returns the predicate's last value: true only when the run
    // finished within waitMs.
    return run.ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return run.finished; });
}

void BackgroundConversion::Start(const std::string& recordingPath, const std::string& temporaryFolder) {
    Cancel();
    // Those left behind that have ended since are let go; the names of the others stay theirs.
    std::erase_if(leftBehind_, [](const std::shared_ptr<Run>& run) { return WaitFor(*run, 0); });
    run_ = std::make_shared<Run>();
    run_->analysis = std::make_shared<RecordingAnalysis>();
    FileError error;
    const std::string folder = temporaryFolder.empty() ? ProcessTemporaryFolder(&error) : temporaryFolder;
    if (folder.empty()) {
        run_->result.error = error;
        if (run_->result.error.path.empty())
            run_->result.error.path = recordingPath;
        // Marked finished and done at once, so Wait() returns and watchers stop without a thread
        // ever running.
        run_->finished = true;
        run_->progress.done.store(true, std::memory_order_release);
        return;
    }
    std::string name = "tmp.wav";
    // Tries tmp.wav, then tmp-2.wav, tmp-3.wav and so on, until no parked run writes to folder +
    // name.
    for (int n = 2; std::any_of(leftBehind_.begin(), leftBehind_.end(),
                                [&](const std::shared_ptr<Run>& run) { return run->wavPath == folder + name; });
         ++n)
        name = "tmp-" + std::to_string(n) + ".wav";
    run_->wavPath = folder + name;
    // The lambda holds its own shared_ptr, so the Run stays valid after run_ is replaced or this
    // object is gone.
    std::thread([run = run_, recordingPath, folder, name] {
        ConversionResult result = ConvertRecording(recordingPath, folder, &run->progress, run->analysis.get(), name);
        // result and finished are written under the mutex before notify_all, so a waiter that sees
        // finished also sees the result.
        const std::lock_guard lock(run->mutex);
        run->result = std::move(result);
        run->finished = true;
        run->ended.notify_all();
    }).detach();
}

void BackgroundConversion::Cancel() {
    // The conversion reads this flag after each flushed piece, so it stops at the next piece
    // boundary.
    run_->progress.cancel.store(true, std::memory_order_relaxed);
    if (!WaitFor(*run_, kLetGoAfterMs))
        leftBehind_.push_back(run_);
}

const ConversionResult& BackgroundConversion::Wait() {
    WaitFor(*run_, -1);
    return run_->result;
}

}  // namespace recplay
