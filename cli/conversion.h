// Converting one recording to its WAV file safely, and looking into one without writing anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/batch.h"
#include "decode/recording.h"
#include "platform/file_io.h"

namespace recplay {

// At most this many conversions run at once: each holds two 128 KiB file buffers and a slot in the
// table of temporary files that a signal removes.
inline constexpr int kMaxParallelConversions = 16;

struct ConversionOptions {
    std::optional<RecordingFormat> format;  // --format; otherwise chosen by the file name
    bool skipExisting = false;
    bool outputIsSingleFile = false;  // -o: may name a device or pipe, written directly
    bool createFolders = false;       // -d: the output's folders are made when missing
};

enum class Outcome { Converted, Skipped, Failed };

struct ConversionReport {
    Outcome outcome = Outcome::Failed;
    FileError error;  // when Failed: the path to name and the reason
};

// The output path as messages name it ("standard output" for "-").
std::string ShownOutput(const std::string& output);

// What lies at a job's output path before it is converted.
enum class TargetKind { RegularFile, Folder, DeviceOrPipe, Other };
struct TargetFacts {
    bool exists = false;                        // something is there (a dangling link too)
    TargetKind kind = TargetKind::RegularFile;  // what it is, through a link when the link leads anywhere
    bool isTheRecording = false;                // it is the job's recording under this or another name
};

enum class TargetAction {
    WriteViaTemporary,  // write beside it under a temporary name, then rename into place
    WriteDirectly,      // write the target itself (standard output, -o onto a device or a pipe)
    Skip,               // --skip-existing and the target exists
    Fail,               // reason says why
};
struct TargetDecision {
    TargetAction action = TargetAction::Fail;
    std::string reason;  // for Fail
};

// How a job's output is written, given what is already there.
TargetDecision DecideTarget(const BatchJob& job, const TargetFacts& facts, const ConversionOptions& options);

// The reason given for a conversion that failed while it wrote: the output's own error
// (`outputError`) when there is one, else the cause, naming the output unless it concerns the input.
std::string WriteFailureReason(const std::string& input, const std::string& shownOutput, const std::string& outputError,
                               const FileError& cause);

// Adds source bytes to `progressBytes` as they are decoded (may be null).
ConversionReport ConvertOne(const BatchJob& job, const ConversionOptions& options, int slot,
                            std::atomic<std::uint64_t>* progressBytes);

struct InspectionReport {
    bool ok = false;
    RecordingFormat format = RecordingFormat::Gsm;
    DecodeStats stats;
    FileError error;
};

InspectionReport InspectOne(const BatchJob& job, const std::optional<RecordingFormat>& format);

// Installs the handlers that remove temporaries in flight on SIGINT, SIGTERM and SIGHUP and exit
// 128 + the signal, and ignores SIGPIPE. Call from the main thread before any worker starts.
void InstallSignalHandlers();
// Blocks those signals in the calling thread (and the threads it starts afterwards).
void BlockTerminationSignals();
void UnblockTerminationSignals();

}  // namespace recplay
