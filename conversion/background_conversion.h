// A conversion on a thread of its own, so that the window's thread never waits for one: start it,
// watch its progress, cancel it, take its result.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/recording_analysis.h"
#include "conversion/pipeline.h"

namespace recplay {

class BackgroundConversion {
public:
    // How long a conversion asked to stop is waited for before it is left to end by itself (its
    // recording's file system stalls: the read it waits in cannot be cut short).
    static constexpr int kLetGoAfterMs = 200;

    BackgroundConversion() { run_->finished = true; }
    ~BackgroundConversion();  // cancels a conversion still running and waits for it, as long as it may
    BackgroundConversion(const BackgroundConversion&) = delete;
    BackgroundConversion& operator=(const BackgroundConversion&) = delete;

    // Starts converting `recordingPath` into tmp.wav of `temporaryFolder` (with its trailing '/'),
    // or of ProcessTemporaryFolder() when it is empty. A conversion still running is cancelled and
    // waited for first, at most kLetGoAfterMs: one that does not stop by then goes on alone and
    // keeps its file, and this one is written beside it under another name. When no temporary
    // folder can be made, the conversion is done at once and its result says why.
    void Start(const std::string& recordingPath, const std::string& temporaryFolder = {});
    // Asks the running conversion to stop and waits for it, at most kLetGoAfterMs. Its result is
    // then "cancelled", or what it was when it had already finished.
    void Cancel();
    // Waits for the conversion to end and gives its result (an empty one when none was started).
    const ConversionResult& Wait();

    // Readable from any thread; all zero until Start(). done says Wait() will not block.
    const ConversionProgress& Progress() const { return run_->progress; }
    // Where the WAV file grows, known from Start() on.
    const std::string& WavPath() const { return run_->wavPath; }
    // The running conversion's measures, made in the same pass (every sample before the file has
    // it): its segments can be read while it runs, its summary once it is Finished(). A fresh one
    // per Start(); it stays valid for whoever holds it after the next Start(). Null before the
    // first Start().
    std::shared_ptr<const RecordingAnalysis> Analysis() const { return run_->analysis; }

private:
    // One conversion, shared with the thread that makes it, which may outlive this object.
    struct Run {
        ConversionProgress progress;
        ConversionResult result;
        std::string wavPath;
        std::shared_ptr<RecordingAnalysis> analysis;
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
    };
    // Waits for `run` to end, at most `waitMs` (negative: as long as it takes); whether it ended.
    static bool WaitFor(Run& run, int waitMs);

    std::shared_ptr<Run> run_ = std::make_shared<Run>();
    std::vector<std::shared_ptr<Run>> leftBehind_;  // asked to stop, still running
};

}  // namespace recplay
