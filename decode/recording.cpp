/*
 * Picks a decoder from a recording's file name, filters names for the browser, and runs the
 * decoding loop. DecodeRecording reads a chunk of whole pieces at a time, decodes each piece with
 * the format's decoder into one output buffer, and hands the chunk's samples to the sink. OKI and
 * GSM state carries across chunks, while each IMA block starts from its own header. The loop ends
 * at the first short read and counts the trailing bytes that do not fill a piece.
 */
#include "decode/recording.h"

#include <algorithm>
#include <memory>

#include "decode/gsm/gsm_decoder.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"
#include "platform/paths.h"

namespace recplay {

RecordingFormat FormatForPath(std::string_view path) {
    // substr(0, 2) on a shorter name yields the whole name, so a name of one character or none
    // falls through to GSM.
    const std::string_view prefix = FileNameOf(path).substr(0, 2);
    if (prefix == "P-")
        return RecordingFormat::Oki;
    if (prefix == "V-")
        return RecordingFormat::Ima;
    return RecordingFormat::Gsm;
}

bool IsRecordingName(std::string_view fileName) {
    return !fileName.empty() && fileName.front() != '.' && HasRecordingExtension(fileName);
}

bool HasRecordingExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view extension = fileName.substr(dot);
    // Only four-character extensions can match, so "x.DATA" and "x.D" fail while "x.dat" and
    // "x.Dat" pass.
    if (extension.size() != 4)
        return false;
    // Only a-z is folded, as the browser compares; other bytes must match exactly.
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::equal(extension.begin(), extension.end(), ".DAT", [&](char c, char want) { return upper(c) == want; });
}

bool DecodeRecording(InputFile& in, RecordingFormat format, PcmSink& sink, DecodeStats* stats, FileError* error) {
    const FormatLayout layout = LayoutOf(format);
    const std::size_t chunkBytes = layout.pieceBytes * layout.piecesPerChunk;
    // The buffers hold one chunk; for OKI that is 64 × 80 = 5120 bytes in and 64 × 160 = 10240
    // samples out.
    auto input = std::make_unique<std::uint8_t[]>(chunkBytes);
    auto output = std::make_unique<std::int16_t[]>(layout.samplesPerPiece * layout.piecesPerChunk);

    DecodeStats local;
    // A null stats still counts into a local, so the loop needs no checks; either way the counts
    // start from zero.
    DecodeStats& s = stats != nullptr ? *stats : local;
    s = DecodeStats{};

    // Both states are set up whatever the format; only the one this format uses is ever touched.
    TOkiAdpcmState oki{};
    OkiInitState(oki);
    TGsmDecoderState gsm{};
    GsmInitState(gsm);

    for (;;) {
        const std::ptrdiff_t got = in.Read({input.get(), chunkBytes});
        if (got < 0) {
            const FileError& e = in.LastError();
            if (error != nullptr)
                *error = FileError{e.path, "read failed: " + e.reason, e.errorNumber, e.kind};
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(got);
        const std::size_t pieces = bytes / layout.pieceBytes;
        const std::uint8_t* piece = input.get();
        std::int16_t* samples = output.get();
        std::size_t p = 0;
        if (format == RecordingFormat::Gsm) {
            s.gsmRecordsWithoutSignature +=
                GsmDecodeFrames({piece, pieces * kGsmRecordBytes}, {samples, pieces * kGsmFrameSamples}, gsm);
            p = pieces;
        }
        // With an odd count of blocks the pair loop leaves the last one to the loop below: with 5
        // blocks, pairs 0-1 and 2-3 go here, then block 4 alone.
        if (format == RecordingFormat::Ima) {
            // Blocks are independent: decoding them in pairs lets two predictor chains overlap.
            for (; p + 1 < pieces; p += 2, piece += 2 * kImaBlockBytes, samples += 2 * kImaSamplesPerBlock) {
                ImaDecodeTwoWholeBlocks(
                    std::span<const std::uint8_t, kImaBlockBytes>(piece, kImaBlockBytes),
                    std::span<const std::uint8_t, kImaBlockBytes>(piece + kImaBlockBytes, kImaBlockBytes),
                    std::span<std::int16_t, kImaSamplesPerBlock>(samples, kImaSamplesPerBlock),
                    std::span<std::int16_t, kImaSamplesPerBlock>(samples + kImaSamplesPerBlock, kImaSamplesPerBlock));
            }
        }
        // For GSM, p already equals pieces, so this loop does nothing.
        for (; p < pieces; ++p, piece += layout.pieceBytes, samples += layout.samplesPerPiece) {
            switch (format) {
                case RecordingFormat::Oki:
                    OkiDecodeBlock({piece, layout.pieceBytes}, {samples, layout.samplesPerPiece}, oki);
                    break;
                case RecordingFormat::Ima:
                    ImaDecodeWholeBlock(std::span<const std::uint8_t, kImaBlockBytes>(piece, kImaBlockBytes),
                                        std::span<std::int16_t, kImaSamplesPerBlock>(samples, kImaSamplesPerBlock));
                    break;
                case RecordingFormat::Gsm: break;  // decoded above, as one run
            }
        }
        const std::size_t produced = pieces * layout.samplesPerPiece;
        // An empty chunk, when the file ends on a piece boundary, is not passed to the sink.
        if (produced > 0 && !sink.WriteSamples({output.get(), produced})) {
            const FileError* e = sink.LastError();
            if (error != nullptr)
                *error = e != nullptr ? FileError{e->path, "write failed: " + e->reason, e->errorNumber, e->kind}
                                      : FileError{{}, "write failed: output refused the data"};
            return false;
        }
        s.pieces += pieces;
        s.samples += produced;
        // A full chunk loops again even when the file ends exactly there; the next read then
        // returns 0 and the loop ends with no trailing bytes.
        if (bytes < chunkBytes) {
            // Read() delivers a short count only at the end of the file.
            s.ignoredTrailingBytes = bytes - pieces * layout.pieceBytes;
            return true;
        }
    }
}

}  // namespace recplay
