#include "conversion/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <mutex>

#include "conversion/conversion_driver.h"
#include "decode/recording.h"
#include "decode/wav.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/temporaries.h"

namespace recplay {

namespace {

// A second of audio: the most a watcher of the file waits for between two flushes.
constexpr std::size_t kFlushSamples = kSampleRate;

// Freeing the blocks of a large file takes a while (a tenth of a second for ten hours of audio). A
// stale regular file is held open while its name is removed, so that the cost is paid when it is
// let go at the end of the conversion, not before its first samples.
class HeldWhileRemoved {
public:
    explicit HeldWhileRemoved(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    ~HeldWhileRemoved() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldWhileRemoved(const HeldWhileRemoved&) = delete;
    HeldWhileRemoved& operator=(const HeldWhileRemoved&) = delete;

private:
    int fd_ = -1;
};

// Sets `done` however the conversion ends, after everything else.
struct DoneWhenLeaving {
    ConversionProgress* progress;
    ~DoneWhenLeaving() {
        if (progress != nullptr)
            progress->done.store(true, std::memory_order_release);
    }
};

std::mutex g_processFolderMutex;
std::unique_ptr<InstanceFolder> g_processFolder;  // destroyed, and so removed, at normal exit

}  // namespace

std::string TemporaryFolder() {
    // Beside the executable when that folder is the user's own (a build tree, a portable copy);
    // an installed program's folder is not the user's (not even root's: the package manager owns
    // it), and a shared one lets others plant files.
    const std::string beside = ExecutableFolder();
    if (!beside.empty() && !IsSystemProgramFolder(beside) && FolderIsPrivate(beside) && FolderIsWritable(beside))
        return beside;
    return PrivateCacheFolder();
}

std::string ProcessTemporaryFolder(FileError* error) {
    const std::lock_guard lock(g_processFolderMutex);
    if (!g_processFolder) {
        const std::string base = TemporaryFolder();
        if (base.empty()) {
            Fail(error, "",
                 "no folder for temporary files can be written (neither the program's folder nor the user's "
                 "cache folder)");
            return {};
        }
        g_processFolder = InstanceFolder::Create(base, error);
        if (!g_processFolder)
            return {};
    }
    return g_processFolder->Path();
}

void RemoveProcessTemporaryFolder() {
    const std::lock_guard lock(g_processFolderMutex);
    g_processFolder.reset();
}

ConversionResult ConvertRecording(const std::string& recordingPath) {
    FileError error;
    const std::string folder = ProcessTemporaryFolder(&error);
    if (folder.empty()) {
        ConversionResult result;
        result.error = error;
        if (result.error.path.empty())
            result.error.path = recordingPath;
        return result;
    }
    return ConvertRecording(recordingPath, folder);
}

ConversionResult ConvertRecording(const std::string& recordingPath, const std::string& temporaryFolder) {
    return ConvertRecording(recordingPath, temporaryFolder, nullptr);
}

namespace {

ConversionResult ConvertInto(const std::string& recordingPath, const std::string& temporaryFolder,
                             ConversionProgress* progress, RecordingAnalysis* analysis, const std::string& wavName) {
    ConversionResult result;
    // tmp.PCM is no longer written; a stale one (an earlier version's) is still cleared.
    const std::string pcmPath = temporaryFolder + "tmp.PCM";
    result.wavPath = temporaryFolder + wavName;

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
    // standing under the WAV path. Whatever cannot be removed makes the exclusive creation below
    // fail: nothing is ever written into a file that was there before.
    const HeldWhileRemoved staleWav(result.wavPath);
    RemoveFile(pcmPath);
    RemoveFile(result.wavPath);
    if (!opened)
        return result;

    const RecordingFormat format = FormatForPath(recordingPath);
    const std::uint64_t expectedSamples = SamplesForSourceBytes(format, recording.Size().value_or(0));
    // Refuse up front what no WAV header can describe, rather than decoding gigabytes first.
    if (!CheckFitsInWav(kWavBytesPerSample * expectedSamples, recordingPath, &result.error))
        return result;
    if (progress != nullptr)
        progress->samplesExpected.store(expectedSamples, std::memory_order_relaxed);

    OutputFile wavFile;
    if (!wavFile.Create(result.wavPath, CreateMode::CreatePrivate, &result.error))
        return result;
    WavWriter wav(wavFile);
    // With a watcher: pieces of at most a second, each flushed to the kernel and announced, so that
    // tmp.wav can be played while it grows; the watcher may ask to stop after any of them.
    DriveHooks hooks;
    hooks.analysis = analysis;
    if (progress != nullptr) {
        hooks.pieceSamples = kFlushSamples;
        hooks.afterPiece = [&](std::uint64_t written) {
            if (!wavFile.Flush())
                return false;
            progress->samplesReady.store(written, std::memory_order_release);
            return !progress->cancel.load(std::memory_order_relaxed);
        };
    }
    const DriveResult driven = DriveConversion(recording, format, wav, hooks);
    result.ok = driven.ok;
    result.error = driven.error;
    if (!wavFile.Close() && result.ok) {
        result.ok = false;
        result.error = wavFile.LastError();
    }
    if (!result.ok) {
        // A flush that failed stops the conversion too; its own error is the one to tell.
        if (driven.stopped && !wavFile.LastError().reason.empty())
            result.error = wavFile.LastError();
        RemoveFile(result.wavPath);
    }
    return result;
}

}  // namespace

ConversionResult ConvertRecording(const std::string& recordingPath, const std::string& temporaryFolder,
                                  ConversionProgress* progress, RecordingAnalysis* analysis,
                                  const std::string& wavName) {
    const DoneWhenLeaving done{progress};
    ConversionResult result = ConvertInto(recordingPath, temporaryFolder, progress, analysis, wavName);
    if (result.ok)
        Log(kLogConversion, LogLevel::Info, [&] { return "converted: " + recordingPath + " to " + result.wavPath; });
    else  // the window cancels the conversion of a recording it leaves: no warning
        Log(kLogConversion, result.error.kind == FileErrorKind::Cancelled ? LogLevel::Info : LogLevel::Warning, [&] {
            return "failed: " + result.error.path + ": " + result.error.reason + " (" + KindName(result.error.kind) +
                   ")";
        });
    return result;
}

}  // namespace recplay
