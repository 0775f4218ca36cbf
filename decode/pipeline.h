// One recording to one playable WAV file, through the two temporary files.
#pragma once

#include <string>

#include "platform/file_io.h"

namespace recplay {

struct ConversionResult {
    bool ok = false;
    std::string wavPath;  // the WAV temporary file; holds the recording when ok
    FileError error;      // when !ok: the file concerned and the reason, for the caller to show
};

// The folder for the temporary files, with a trailing '/': the executable's folder when it can be
// written, otherwise a private per-user cache folder. Empty when neither is usable.
std::string TemporaryFolder();

// Converts with the temporary files in TemporaryFolder().
ConversionResult ConvertRecording(const std::string& recordingPath);
// Converts with the temporary files in `temporaryFolder` (with a trailing '/').
ConversionResult ConvertRecording(const std::string& recordingPath, const std::string& temporaryFolder);

}  // namespace recplay
