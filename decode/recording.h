// The three recording encodings and the frame shared by every converter: read the source in fixed
// pieces, decode each, hand the samples on, stop at the first piece that is not whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decode/gsm/gsm_decoder.h"
#include "decode/pcm_sink.h"
#include "platform/file_io.h"

namespace recplay {

enum class RecordingFormat {
    Oki,  // "P-": nibble ADPCM, 80-byte pieces
    Ima,  // "V-": IMA ADPCM, 256-byte blocks
    Gsm,  // anything else: GSM 06.10 frames in 34-byte records
};

struct FormatLayout {
    std::size_t pieceBytes;       // bytes read per piece
    std::size_t samplesPerPiece;  // 16-bit samples each whole piece yields
    const char* name;             // "oki", "ima" or "gsm"
    std::size_t piecesPerChunk;   // pieces read and decoded at a time; GSM decodes long runs faster
};

constexpr FormatLayout LayoutOf(RecordingFormat format) {
    switch (format) {
        case RecordingFormat::Oki: return {80, 160, "oki", 64};
        case RecordingFormat::Ima: return {256, 505, "ima", 64};
        case RecordingFormat::Gsm: break;
    }
    return {kGsmRecordBytes, kGsmFrameSamples, "gsm", kGsmRunRecords};
}

// The format whose LayoutOf().name is `name` ("oki", "ima", "gsm"); none for any other name.
constexpr std::optional<RecordingFormat> FormatNamed(std::string_view name) {
    for (const RecordingFormat format : {RecordingFormat::Oki, RecordingFormat::Ima, RecordingFormat::Gsm})
        if (name == LayoutOf(format).name)
            return format;
    return std::nullopt;
}

// The decoder a recording gets, from the first two characters of its file name (the text after the
// last '/'); folders and extension play no part, and the comparison is case-sensitive.
RecordingFormat FormatForPath(std::string_view path);

// The browser's filter: the extension (from the last '.') is ".DAT" in any case of a-z. A hidden
// name (".dat" itself) passes; whether it is listed is the browser's business.
bool HasRecordingExtension(std::string_view fileName);
// True for a file name that the browser lists as a recording: HasRecordingExtension, and not hidden
// (no leading '.').
bool IsRecordingName(std::string_view fileName);

// Samples that a source of `sourceBytes` bytes yields: trailing bytes short of a piece yield none.
constexpr std::uint64_t SamplesForSourceBytes(RecordingFormat format, std::uint64_t sourceBytes) {
    const FormatLayout layout = LayoutOf(format);
    return sourceBytes / layout.pieceBytes * layout.samplesPerPiece;
}

// Bytes of 16-bit samples that a source of `sourceBytes` bytes yields.
constexpr std::uint64_t PcmBytesForSourceBytes(RecordingFormat format, std::uint64_t sourceBytes) {
    return 2 * SamplesForSourceBytes(format, sourceBytes);
}

struct DecodeStats {
    std::uint64_t pieces = 0;                      // whole pieces decoded
    std::uint64_t samples = 0;                     // samples handed to the sink
    std::uint64_t gsmRecordsWithoutSignature = 0;  // GSM records whose frame lacks the 0xD nibble
    std::uint64_t ignoredTrailingBytes = 0;        // bytes after the last whole piece
};

// Decodes `in` from its current position to its end. False on a read failure or when the sink
// refuses samples; *error then names the file and the reason.
bool DecodeRecording(InputFile& in, RecordingFormat format, PcmSink& sink, DecodeStats* stats, FileError* error);

}  // namespace recplay
