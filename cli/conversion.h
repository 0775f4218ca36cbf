// Converting one recording to its output file safely, and looking into one without writing anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/batch.h"
#include "cli/evidence.h"
#include "decode/recording.h"
#include "encode/output_format.h"
#include "analysis/recording_analysis.h"
#include "platform/file_io.h"

namespace recplay {

class DoneIndex;
class TarShardWriter;

struct ConversionOptions {
    std::optional<RecordingFormat> format;  // --format; otherwise chosen by the file name
    OutputFormat to = OutputFormat::Wav;    // --to
    EncoderSettings encoder;                // --opus-complexity
    bool hashes = false;                    // the SHA-256 of each recording and output (--report, --tar)
    const DoneIndex* done = nullptr;        // --skip-done: what earlier runs finished
    TarShardWriter* tar = nullptr;          // --tar: outputs go into this tar as members
    std::string tarPath;                    // ... the tar file's final name
    bool skipExisting = false;
    bool outputIsSingleFile = false;  // -o: may name a device or pipe, written directly
    bool createFolders = false;       // -d: the output's folders are made when missing
    bool strict = false;              // --strict: a recording that does not look like its encoding fails
    bool analyse = false;             // --analyse: speech and loudness measured on the way, for the report
    bool denoise = false;             // --denoise: the samples pass through the hiss reduction
    EvidenceOptions evidence;         // a passage, redacted, with a manifest
};

enum class Outcome { Converted, Skipped, Failed };

struct ConversionReport {
    Outcome outcome = Outcome::Failed;
    FileError error;                               // when Failed: the path to name and the reason
    bool retryable = false;                        // when Failed: the output side failed (not writable, disk full, I/O
                                                   // error) or the recording changed meanwhile; another try may succeed
    std::uint64_t samples = 0;                     // converted, or found in a whole output that was kept
    std::string warning = {};                      // converted, but something about the recording is worth a look
    std::string note = {};                         // converted; trailing bytes short of a piece were left over
    std::optional<AnalysisSummary> analysis = {};  // converted with ConversionOptions::analyse
    std::string options = {};                      // OptionsFingerprint() of this conversion
    std::string inputSha256 = {};                  // when ConversionOptions::hashes, or --skip-done read it
    std::string outputSha256 = {};                 // of the output as stored (converted or skipped)
    std::string member = {};                       // with --tar: the output's name inside the tar
    std::string storedAt = {};                     // skipped by --skip-done: the file the report named
};

// The output path as messages name it ("standard output" for "-").
std::string ShownOutput(const std::string& output);

// What lies at a job's output path before it is converted.
enum class TargetKind { RegularFile, Folder, DeviceOrPipe, Other };
struct TargetFacts {
    bool exists = false;                        // something is there (a dangling link too)
    TargetKind kind = TargetKind::RegularFile;  // what it is, through a link when the link leads anywhere
    bool isTheRecording = false;                // it is the job's recording under this or another name
    bool whole = false;  // a regular file that stands for the whole recording (looked at for --skip-existing)
};

enum class TargetAction {
    WriteViaTemporary,  // write beside it under a temporary name, then rename into place
    WriteDirectly,      // write the target itself (standard output, -o onto a device or a pipe)
    Skip,               // --skip-existing and the target is whole
    Fail,               // reason says why
};
struct TargetDecision {
    TargetAction action = TargetAction::Fail;
    std::string reason;                         // for Fail
    FileErrorKind kind = FileErrorKind::Other;  // for Fail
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
    std::string content = {};       // when the bytes do not look like the encoding: what they look like
    AnalysisSummary analysis = {};  // speech and loudness, when ok
};

InspectionReport InspectOne(const BatchJob& job, const std::optional<RecordingFormat>& format);

// "5 bytes after the last whole record were left over" for a recording cut within a piece.
std::string LeftOverNote(RecordingFormat format, std::uint64_t bytes);

}  // namespace recplay
