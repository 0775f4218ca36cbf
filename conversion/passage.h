// A passage of a recording, and the spans no exported copy may carry: what a clip holds, checked
// before anything is written, and decoded no further than the passage's end. Every sample of a
// clip outside a redacted span is the very sample the plain conversion gives at that place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/audio_writer.h"
#include "decode/recording.h"
#include "decode/redaction.h"
#include "platform/file_io.h"
#include "platform/system.h"

namespace recplay {

// A time in milliseconds as a sample index: round(seconds * 8000) is exact for whole milliseconds.
constexpr std::uint64_t SampleAtMs(std::uint64_t ms) {
    return ms * 8;
}

// "1:02:03.250", "2:03.5", "75.25" or "75" as milliseconds; none for anything else (a negative
// time, minutes or seconds of 60 or more after a colon, more than three decimals).
std::optional<std::uint64_t> ParseTimeMs(std::string_view text);
// "START-END" as two such times (in milliseconds); the order is not checked here.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseTimeRangeMs(std::string_view text);
// A time as "h:mm:ss.fff".
std::string TimeTextMs(std::uint64_t ms);

struct PassageRequest {
    SampleSpan passage;              // of the recording; end 0 with wholeRecording
    bool wholeRecording = false;     // the passage is all of the recording, however long
    std::vector<SampleSpan> redact;  // in recording samples, any order
    RedactFill fill = RedactFill::Beep;
};

// Why the request cannot be met by a recording of `recordingSamples` samples (a passage or a span
// that ends before it starts or after the recording, spans that overlap); empty when it can. The
// redacted spans are sorted by start when it can.
std::string CheckPassage(PassageRequest& request, std::uint64_t recordingSamples);

struct PassageResult {
    bool ok = false;
    FileError error;                // when !ok
    std::uint64_t samples = 0;      // written to the writer
    std::uint64_t sourceBytes = 0;  // read from the source (all of it when ok)
    DecodeStats stats;              // of what was decoded
    bool refusedAtBegin = false;    // the writer refused the passage before anything was written
    bool outputFailed = false;      // the writer failed
    bool changed = false;           // the source changed while it was read
};

// Reads `input` from its start to its end, handing every byte read to `bytesRead` (may be empty:
// then reading stops with the passage's end); decodes as far as the passage's end and no further,
// from its first block for the encoding whose blocks stand alone, else from the start without
// writing; writes the passage, redacted, to `writer`. `before` (the source's status before it was
// opened, when it is a file) is compared with its status after the last byte: a source whose size,
// modification or change time moved fails as changed. `request` must have passed CheckPassage.
PassageResult DrivePassage(InputFile& input, RecordingFormat format, const PassageRequest& request, AudioWriter& writer,
                           const std::function<void(std::span<const std::uint8_t>)>& bytesRead,
                           const std::optional<PathStatus>& before);

}  // namespace recplay
