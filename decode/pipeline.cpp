#include "decode/pipeline.h"

#include "decode/converters.h"
#include "decode/recording.h"
#include "decode/wav.h"
#include "platform/paths.h"

namespace recplay {

std::string TemporaryFolder() {
    // Beside the executable when that folder is ours to write (a build tree, a portable copy);
    // an installed program's folder is read-only for its users, so they get a private one.
    const std::string beside = ExecutableFolder();
    if (!beside.empty() && FolderIsWritable(beside))
        return beside;
    return PrivateCacheFolder();
}

ConversionResult ConvertRecording(const std::string& recordingPath) {
    const std::string folder = TemporaryFolder();
    if (folder.empty()) {
        ConversionResult result;
        result.error = FileError{recordingPath,
                                 "no folder for temporary files can be written (neither the "
                                 "program's folder nor the user's cache folder)"};
        return result;
    }
    return ConvertRecording(recordingPath, folder);
}

ConversionResult ConvertRecording(const std::string& recordingPath, const std::string& temporaryFolder) {
    ConversionResult result;
    const std::string pcmPath = temporaryFolder + "tmp.PCM";
    result.wavPath = temporaryFolder + "tmp.wav";

    InputFile recording;
    const bool opened = recording.Open(recordingPath, &result.error);
    // Clearing the temporaries must never delete the recording itself (a recording kept, or
    // linked, under one of their names in the temporary folder).
    if (opened && (recording.IsSameFileAs(pcmPath) || recording.IsSameFileAs(result.wavPath))) {
        result.error = FileError{recordingPath, "is one of the player's temporary files (" + temporaryFolder +
                                                    "tmp.PCM, tmp.wav); copy it elsewhere to play it"};
        return result;
    }

    // Stale copies go first, whatever happens next, so a failure never leaves an old recording
    // standing under the WAV path. A temporary that cannot be removed shows up below, when it
    // cannot be created anew.
    RemoveFile(pcmPath);
    RemoveFile(result.wavPath);
    if (!opened)
        return result;

    const RecordingFormat format = FormatForPath(recordingPath);
    // Refuse up front what no WAV header can describe, rather than decoding gigabytes first.
    if (!CheckFitsInWav(PcmBytesForSourceBytes(format, recording.Size().value_or(0)), recordingPath, &result.error))
        return result;

    if (DecodeToRawPcm(recording, format, pcmPath, &result.error)) {
        result.ok = PcmToWav(pcmPath, result.wavPath, &result.error);
        if (!result.ok)
            RemoveFile(result.wavPath);
    }
    RemoveFile(pcmPath);
    return result;
}

}  // namespace recplay
