// One recording to one playable WAV file, tmp.wav, in a private folder of the process's own. The
// WAV file is written in one pass and grows where a player can already read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/file_io.h"

namespace recplay {
class RecordingAnalysis;
}

namespace recplay {

struct ConversionResult {
    bool ok = false;
    std::string wavPath;  // the WAV temporary file; holds the recording when ok
    FileError error;      // when !ok: the file concerned and the reason, for the caller to show
};

// Shared between a conversion and the threads that watch it.
struct ConversionProgress {
    std::atomic<std::uint64_t> samplesReady{0};     // samples flushed to the WAV file (visible to another reader)
    std::atomic<std::uint64_t> samplesExpected{0};  // from the recording's size, set before the first flush
    std::atomic<bool> done{false};    // set last, after the header is final (the result is the return value)
    std::atomic<bool> cancel{false};  // the caller asks to stop early (the result is !ok, reason "cancelled")
};

// The folder below which the temporary files go, with a trailing '/': the executable's folder when
// it belongs to the user and nobody else may write it, otherwise the private per-user cache
// folder. Empty when neither is usable.
std::string TemporaryFolder();

// The process's own folder for its temporary files (`recplay-XXXXXX/` below TemporaryFolder(),
// mode 0700), made on first use and removed with its files when the process ends normally or
// RemoveProcessTemporaryFolder() is called. Folders left by instances that died are removed when
// it is made. Empty, with *error, when it cannot be made.
std::string ProcessTemporaryFolder(FileError* error = nullptr);
void RemoveProcessTemporaryFolder();

// Converts into tmp.wav of ProcessTemporaryFolder().
ConversionResult ConvertRecording(const std::string& recordingPath);
// Converts into tmp.wav of `temporaryFolder` (with a trailing '/').
ConversionResult ConvertRecording(const std::string& recordingPath, const std::string& temporaryFolder);
// The same, telling `progress` (when given) how far it got: the data is flushed to the file at least
// every second of audio, so that a reader can play tmp.wav while it grows. Its header announces the
// samples the recording's size promises; a recording that changes size meanwhile fails as it does
// in recconv (the samples flushed so far stay readable until the caller lets the file go).
// With `analysis`, the samples are measured in the same pass, on a thread beside the decoding: speech
// segments are readable while it runs (up to half a minute of audio behind the file, a moment of
// conversion), and it is finished when the recording is decoded to its end.
//
// `wavName` names the WAV file in the folder: tmp.wav, unless an earlier conversion that could not
// be stopped (its recording's file system stalls) still holds that name.
ConversionResult ConvertRecording(const std::string& recordingPath, const std::string& temporaryFolder,
                                  ConversionProgress* progress, RecordingAnalysis* analysis = nullptr,
                                  const std::string& wavName = "tmp.wav");

}  // namespace recplay
