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
