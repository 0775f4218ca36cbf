/*
 * Parses and prints times and checks a passage request against a recording's length. It also
 * decodes a passage of a recording into an AudioWriter. Sample indices run at 8 per millisecond.
 * CheckPassage must run first: it fills in a whole-recording passage and sorts the redacted spans.
 * DrivePassage then reads the source chunk by chunk and decodes only the pieces up to the
 * passage's end. It writes the redacted part of each chunk that lies inside the passage. Finally
 * it compares the source's status and lengths with their values at the start.
 */
#include "conversion/passage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>

#include "decode/gsm/gsm_decoder.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"

namespace recplay {

namespace {

// Accepts only a non-empty run of at most maxDigits decimal digits that fills all of text.
// from_chars into an unsigned value rejects a sign, so "-5" fails. The cap of 9 digits keeps the
// later arithmetic in ParseTimeMs far from overflow.
std::optional<std::uint64_t> Digits(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Dividing by 8 truncates to whole milliseconds: sample 12 prints as 1 ms.
std::string Describe(const SampleSpan& span) {
    return TimeTextMs(span.start / 8) + "-" + TimeTextMs(span.end / 8);
}

}  // namespace

// For example, "1:02:03.25" gives fraction 25, padded to 250, and parts {1, 2, 3}. These make
// (1*60+2)*60+3 = 3723 seconds, so the result is 3723250.
std::optional<std::uint64_t> ParseTimeMs(std::string_view text) {
    std::uint64_t fraction = 0;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        std::string_view decimals = text.substr(dot + 1);
        // "75." and four or more decimals are refused.
        if (decimals.empty() || decimals.size() > 3)
            return std::nullopt;
        const auto digits = Digits(decimals, 3);
        if (!digits)
            return std::nullopt;
        fraction = *digits;
        // The fraction is padded to milliseconds: ".5" becomes 500 and ".05" becomes 50.
        for (std::size_t i = decimals.size(); i < 3; ++i)
            fraction *= 10;
        text = text.substr(0, dot);
    }
    std::array<std::uint64_t, 3> parts{};
    std::size_t count = 0;
    for (;;) {
        const auto colon = text.find(':');
        // This check runs before a fourth field is parsed, so "1:2:3:4" fails.
        if (count == parts.size())
            return std::nullopt;
        // With no colon, substr(0, npos) takes the rest of the text. An empty field, as in ":30"
        // or "1::2", fails in Digits.
        const auto value = Digits(text.substr(0, colon), 9);
        if (!value)
            return std::nullopt;
        parts[count++] = *value;
        if (colon == std::string_view::npos)
            break;
        text = text.substr(colon + 1);
    }
    // Only the first field may run past 59: "90" seconds and "90:00" minutes are plain.
    for (std::size_t i = 1; i < count; ++i)
        if (parts[i] >= 60)
            return std::nullopt;
    std::uint64_t seconds = 0;
    for (std::size_t i = 0; i < count; ++i)
        seconds = seconds * 60 + parts[i];
    return seconds * 1000 + fraction;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseTimeRangeMs(std::string_view text) {
    // The split is at the first dash. Since times carry no sign, any further dash lands in the end
    // part and fails there.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto start = ParseTimeMs(text.substr(0, dash));
    const auto end = ParseTimeMs(text.substr(dash + 1));
    if (!start || !end)
        return std::nullopt;
    return std::pair{*start, *end};
}

// Hours are not wrapped: 3723250 prints as "1:02:03.250", and 90000000 ms prints as
// "25:00:00.000".
std::string TimeTextMs(std::uint64_t ms) {
    const std::uint64_t seconds = ms / 1000;
    char text[48];
    const int n =
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                      static_cast<unsigned long long>(ms % 1000));
    return std::string(text, static_cast<std::size_t>(n));
}

std::string CheckPassage(PassageRequest& request, std::uint64_t recordingSamples) {
    const std::string length = TimeTextMs(recordingSamples / 8) + " long";
    if (request.wholeRecording) {
        // A recording of zero samples gives the passage {0, 0}, which is not refused here.
        request.passage = {0, recordingSamples};
    } else {
        if (request.passage.end <= request.passage.start)
            return "the passage " + Describe(request.passage) + " ends before it starts";
        if (request.passage.end > recordingSamples)
            return "the passage " + Describe(request.passage) + " ends after the recording (" + length + ")";
    }
    // Once the spans are sorted by start, only neighbours can overlap. [0,16) and [8,24) overlap
    // because 16 > 8, while [0,8) and [8,16) touch and pass.
    std::sort(request.redact.begin(), request.redact.end(),
              [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < request.redact.size(); ++i) {
        const SampleSpan& span = request.redact[i];
        if (span.end <= span.start)
            return "the redacted span " + Describe(span) + " ends before it starts";
        if (span.end > recordingSamples)
            return "the redacted span " + Describe(span) + " ends after the recording (" + length + ")";
        if (i > 0 && request.redact[i - 1].end > span.start)
            return "the redacted spans " + Describe(request.redact[i - 1]) + " and " + Describe(span) + " overlap";
    }
    return {};
}

PassageResult DrivePassage(InputFile& input, RecordingFormat format, const PassageRequest& request, AudioWriter& writer,
                           const std::function<void(std::span<const std::uint8_t>)>& bytesRead,
                           const std::optional<PathStatus>& before) {
    PassageResult r;
    const SampleSpan passage = request.passage;
    const std::optional<std::uint64_t> sizeAtStart = input.Size();
    // The writer is told the passage's length before anything is decoded.
    if (!writer.Begin(passage.end - passage.start, &r.error)) {
        r.refusedAtBegin = true;
        return r;
    }
    const FormatLayout layout = LayoutOf(format);
    const std::uint64_t spp = layout.samplesPerPiece;
    // IMA blocks each begin afresh, so a passage needs only its own; the other two carry their
    // predictor from the first byte on.
    const std::uint64_t decodeFrom = format == RecordingFormat::Ima ? passage.start / spp : 0;
    // This rounds up: a passage ending at sample 2*spp+1 needs pieces 0 to 2, so decodeTo is 3.
    const std::uint64_t decodeTo = (passage.end + spp - 1) / spp;  // pieces, exclusive

    // Each read is one chunk of whole pieces. The output buffer holds that chunk's samples, at the
    // same piece offsets as the input.
    const std::size_t chunkBytes = layout.pieceBytes * layout.piecesPerChunk;
    auto buffer = std::make_unique<std::uint8_t[]>(chunkBytes);
    auto output = std::make_unique<std::int16_t[]>(spp * layout.piecesPerChunk);
    TOkiAdpcmState oki{};
    OkiInitState(oki);
    TGsmDecoderState gsm{};
    GsmInitState(gsm);

    std::uint64_t piece = 0;  // index of the chunk's first piece
    bool atEnd = false;
    while (!atEnd) {
        // Without bytesRead, reading stops once the passage's last piece is decoded. With it, the
        // loop reads on to the end so that the callback sees every byte.
        if (piece >= decodeTo && !bytesRead)
            break;
        const std::ptrdiff_t got = input.Read({buffer.get(), chunkBytes});
        if (got < 0) {
            const FileError& e = input.LastError();
            r.error = FileError{e.path, "read failed: " + e.reason, e.errorNumber, e.kind};
            return r;
        }
        const std::size_t bytes = static_cast<std::size_t>(got);
        // A read shorter than a chunk is taken as the source's end.
        atEnd = bytes < chunkBytes;
        r.sourceBytes += bytes;
        if (bytesRead && bytes > 0)
            bytesRead({buffer.get(), bytes});
        // Bytes of a final partial piece are not decoded. At the end they are counted as
        // ignoredTrailingBytes.
        const std::uint64_t pieces = bytes / layout.pieceBytes;
        // This clips the chunk's pieces to [decodeFrom, decodeTo). Chunks wholly past decodeTo
        // give first >= last and decode nothing.
        const std::uint64_t first = std::max(piece, decodeFrom);
        const std::uint64_t last = std::min(piece + pieces, decodeTo);
        // GSM records are decoded as one run per chunk with a single carried state. The count
        // GsmDecodeFrames returns is summed into gsmRecordsWithoutSignature.
        if (format == RecordingFormat::Gsm && first < last) {
            const std::uint8_t* in = buffer.get() + (first - piece) * kGsmRecordBytes;
            const std::size_t records = static_cast<std::size_t>(last - first);
            r.stats.gsmRecordsWithoutSignature +=
                GsmDecodeFrames({in, records * kGsmRecordBytes},
                                {output.get() + (first - piece) * spp, records * kGsmFrameSamples}, gsm);
            r.stats.pieces += records;
            r.stats.samples += records * spp;
        }
        // Oki carries its state from block to block; each IMA block decodes on its own.
        for (std::uint64_t p = first; format != RecordingFormat::Gsm && p < last; ++p) {
            const std::uint8_t* in = buffer.get() + (p - piece) * layout.pieceBytes;
            std::int16_t* out = output.get() + (p - piece) * spp;
            switch (format) {
                case RecordingFormat::Oki: OkiDecodeBlock({in, layout.pieceBytes}, {out, spp}, oki); break;
                case RecordingFormat::Ima:
                    ImaDecodeWholeBlock(std::span<const std::uint8_t, kImaBlockBytes>(in, kImaBlockBytes),
                                        std::span<std::int16_t, kImaSamplesPerBlock>(out, kImaSamplesPerBlock));
                    break;
                case RecordingFormat::Gsm: break;  // decoded above, as one run
            }
            ++r.stats.pieces;
            r.stats.samples += spp;
        }
        // The chunk's samples that belong to the passage.
        const std::uint64_t chunkFirst = piece * spp;
        const std::uint64_t from = std::max(chunkFirst, passage.start);
        const std::uint64_t to = std::min((piece + pieces) * spp, passage.end);
        if (from < to) {
            const std::span<std::int16_t> samples(output.get() + (from - chunkFirst), to - from);
            // from is an absolute recording index, so spans given in recording samples line up
            // with this slice.
            ApplyRedaction(samples, from, request.redact, request.fill);
            if (!writer.WriteSamples(samples)) {
                r.outputFailed = true;
                const FileError* e = writer.LastError();
                // When the writer gives no error of its own, a fixed reason is used.
                r.error = e != nullptr ? *e : FileError{{}, "the output refused the data"};
                return r;
            }
            r.samples += to - from;
        }
        piece += pieces;
        if (atEnd)
            r.stats.ignoredTrailingBytes = bytes - pieces * layout.pieceBytes;
    }
    // The digest and the clip must be of one and the same recording: one that grew, shrank or was
    // rewritten while it was read is neither.
    std::optional<PathStatus> after = before ? StatusOf(input.Path()) : std::nullopt;
    // When before is given, a status that cannot be read afterwards counts as moved too.
    const bool moved =
        before &&
        (!after || after->size != before->size || after->modifiedSeconds != before->modifiedSeconds ||
         after->modifiedNanoseconds != before->modifiedNanoseconds || after->changedSeconds != before->changedSeconds ||
         after->changedNanoseconds != before->changedNanoseconds);
    // Too few samples means the source ended early. The byte total is compared only when every
    // byte was read, that is with bytesRead.
    const bool wrongLength =
        r.samples != passage.end - passage.start || (bytesRead && sizeAtStart && r.sourceBytes != *sizeAtStart);
    if (moved || wrongLength) {
        r.changed = true;
        r.error = FileError{input.Path(),
                            "the recording changed while it was exported (" +
                                std::string(moved ? "its size or time moved" : "its length moved") + "); not exported",
                            0, FileErrorKind::Changed};
        return r;
    }
    // Finish runs only after the change checks, so a changed source never produces a finished
    // output.
    if (!writer.Finish(&r.error)) {
        r.outputFailed = true;
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace recplay
