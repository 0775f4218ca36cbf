/*
 * Runs one conversion on a thread of its own while others watch its progress record. Start cancels
 * and joins any earlier run first; Wait joins and returns the result, which only the thread writes
 * until that join.
 */
#include "decode/background_conversion.h"

namespace recplay {

BackgroundConversion::BackgroundConversion() : progress_(std::make_unique<ConversionProgress>()) {}

BackgroundConversion::~BackgroundConversion() {
    Cancel();
}

void BackgroundConversion::Start(const std::string& recordingPath, const std::string& temporaryFolder) {
    Cancel();
    // A fresh record: a watcher holding the old one's values must not mistake them for the new.
    progress_ = std::make_unique<ConversionProgress>();
    result_ = ConversionResult{};
    FileError error;
    const std::string folder = temporaryFolder.empty() ? ProcessTemporaryFolder(&error) : temporaryFolder;
    if (folder.empty()) {
        wavPath_.clear();
        // A folder failure may name no file, so the recording's path is reported instead and the
        // caller still has one to show.
        result_.error = FileError{error.path.empty() ? recordingPath : error.path, error.reason};
        // No thread runs here, so done is set at once and a watcher stops waiting.
        progress_->done.store(true, std::memory_order_release);
        return;
    }
    wavPath_ = folder + "tmp.wav";
    thread_ = std::thread(
        [this, recordingPath, folder] { result_ = ConvertRecording(recordingPath, folder, progress_.get()); });
}

void BackgroundConversion::Cancel() {
    progress_->cancel.store(true, std::memory_order_relaxed);
    Wait();
}

const ConversionResult& BackgroundConversion::Wait() {
    if (thread_.joinable())
        thread_.join();
    return result_;
}

}  // namespace recplay
