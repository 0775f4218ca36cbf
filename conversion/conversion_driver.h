// One recording through one writer, as recconv and the player's background conversion both do it:
// the writer begins with the samples the recording's size promises, takes every decoded sample and
// finishes. A recording that holds another number of samples at its end than at its start (a call
// still being recorded, a file being replaced) fails the same way for every caller: its output
// would not be the recording that was promised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "decode/audio_writer.h"
#include "analysis/recording_analysis.h"
#include "decode/recording.h"
#include "platform/file_io.h"

namespace recplay {

struct DriveHooks {
    // Samples reach the writer in pieces of at most this many (0: as they are decoded).
    std::size_t pieceSamples = 0;
    // Told after each piece with the samples written so far; false stops the conversion, which
    // then fails with the reason "cancelled".
    std::function<bool(std::uint64_t samplesWritten)> afterPiece;
    // Measured in the same pass when given: every decoded sample, on a thread beside the decoding
    // (analysis/analysis_thread.h). Finished, with every sample, once the recording is decoded to its
    // end; left unfinished when the conversion fails or stops.
    RecordingAnalysis* analysis = nullptr;
};

struct DriveResult {
    bool ok = false;
    FileError error;                    // when !ok
    DecodeStats stats;                  // what was decoded, also when !ok
    std::uint64_t expectedSamples = 0;  // promised by the recording's size when it began
    bool refusedAtBegin = false;        // the writer refused the recording before anything was written
    bool outputFailed = false;          // the writer failed while it wrote or finished
    bool changedSize = false;           // the recording changed size while it was read
    bool stopped = false;               // afterPiece asked to stop
};

// Decodes `input` from its current position as `format` into `writer`.
DriveResult DriveConversion(InputFile& input, RecordingFormat format, AudioWriter& writer,
                            const DriveHooks& hooks = {});

// The reason a recording fails when it held a different number of samples at its end than its size
// promised when the conversion began.
std::string ChangedSizeReason(std::uint64_t expectedSamples, std::uint64_t decodedSamples);

}  // namespace recplay
