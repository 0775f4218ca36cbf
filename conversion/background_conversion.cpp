#include "conversion/background_conversion.h"

namespace recplay {

BackgroundConversion::~BackgroundConversion() {
    Cancel();
}

void BackgroundConversion::Start(const std::string& recordingPath, const std::string& temporaryFolder) {
    Cancel();
    // The record starts afresh; the thread that set it is gone.
    progress_.samplesReady.store(0);
    progress_.samplesExpected.store(0);
    progress_.cancel.store(false);
    progress_.done.store(false);
    result_ = ConversionResult{};
    analysis_ = std::make_shared<RecordingAnalysis>();
    FileError error;
    const std::string folder = temporaryFolder.empty() ? ProcessTemporaryFolder(&error) : temporaryFolder;
    if (folder.empty()) {
        wavPath_.clear();
        result_.error = error;
        if (result_.error.path.empty())
            result_.error.path = recordingPath;
        progress_.done.store(true, std::memory_order_release);
        return;
    }
    wavPath_ = folder + "tmp.wav";
    thread_ = std::thread([this, recordingPath, folder, analysis = analysis_] {
        result_ = ConvertRecording(recordingPath, folder, &progress_, analysis.get());
    });
}

void BackgroundConversion::Cancel() {
    progress_.cancel.store(true, std::memory_order_relaxed);
    Wait();
}

const ConversionResult& BackgroundConversion::Wait() {
    if (thread_.joinable())
        thread_.join();
    return result_;
}

}  // namespace recplay
