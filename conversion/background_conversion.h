// A conversion on a thread of its own, so that the window's thread never waits for one: start it,
// watch its progress, cancel it, take its result.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "conversion/pipeline.h"
#include "analysis/recording_analysis.h"

namespace recplay {

class BackgroundConversion {
public:
    BackgroundConversion() = default;
    ~BackgroundConversion();  // cancels a conversion still running and waits for it
    BackgroundConversion(const BackgroundConversion&) = delete;
    BackgroundConversion& operator=(const BackgroundConversion&) = delete;

    // Starts converting `recordingPath` into tmp.wav of `temporaryFolder` (with its trailing '/'),
    // or of ProcessTemporaryFolder() when it is empty. A conversion still running is cancelled and
    // waited for first. When no temporary folder can be made, the conversion is done at once and
    // its result says why.
    void Start(const std::string& recordingPath, const std::string& temporaryFolder = {});
    // Asks the running conversion to stop and waits for it. Its result is then "cancelled", or what
    // it was when it had already finished.
    void Cancel();
    // Waits for the conversion to end and gives its result (an empty one when none was started).
    const ConversionResult& Wait();

    // Readable from any thread; all zero until Start(). done says Wait() will not block.
    const ConversionProgress& Progress() const { return progress_; }
    // Where the WAV file grows, known from Start() on.
    const std::string& WavPath() const { return wavPath_; }
    // The running conversion's measures, made in the same pass (every sample before the file has
    // it): its segments can be read while it runs, its summary once it is Finished(). A fresh one
    // per Start(); it stays valid for whoever holds it after the next Start(). Null before the
    // first Start().
    std::shared_ptr<const RecordingAnalysis> Analysis() const { return analysis_; }

private:
    ConversionProgress progress_;
    std::thread thread_;
    std::string wavPath_;
    std::shared_ptr<RecordingAnalysis> analysis_;
    ConversionResult result_;
};

}  // namespace recplay
