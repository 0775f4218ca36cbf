/*
 * Finds where a WAV file's samples begin and how many there are, using only the file's leading
 * bytes. ParseWavHeader walks the RIFF chunk list from offset 12. It passes the body of the "fmt "
 * chunk to CheckFormat and stops at the first "data" chunk. The readers and HasId index the span
 * unchecked, so each caller first makes sure the bytes lie inside it.
 */
#include "platform/media_player_wav.h"

#include <algorithm>
#include <array>
#include <limits>

namespace recplay {
namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Bytes are assembled least significant first; for example 40 1F 00 00 gives 8000. The caller must
// ensure at + 4 <= size.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool HasId(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    return std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, id,
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

QString NotWav() {
    return QStringLiteral("The file is not a RIFF/WAVE file");
}

// Returns an empty string for 16-bit mono PCM at the player's rate with two-byte frames; otherwise
// it returns a message naming the tag, channels, rate and bits found. For example, a 16-byte chunk
// holding 1, 1, 8000, 16000, 2, 16 passes.
QString CheckFormat(std::span<const std::uint8_t> fmt) {
    if (fmt.size() < 16)
        return QStringLiteral("The WAV file's format chunk is too short");
    std::uint16_t tag = ReadLe16(fmt, 0);
    const std::uint16_t channels = ReadLe16(fmt, 2);
    const std::uint32_t rate = ReadLe32(fmt, 4);
    const std::uint16_t blockAlign = ReadLe16(fmt, 12);
    const std::uint16_t bits = ReadLe16(fmt, 14);
    // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format GUID.
    if (tag == kFormatExtensible && fmt.size() >= 40)
        tag = ReadLe16(fmt, 24);
    if (tag != kFormatPcm || channels != 1 || rate != kPlayerSampleRate || bits != 16 ||
        blockAlign != kPlayerBytesPerSample) {
        return QStringLiteral(
                   "The WAV file holds format %1, %2 channel(s), %3 samples per second, %4 bits; "
                   "only 16-bit mono PCM at 8000 samples per second can be played")
            .arg(tag)
            .arg(channels)
            .arg(rate)
            .arg(bits);
    }
    return {};
}

}  // namespace

// layout is written only on success, when the data chunk is reached.
QString ParseWavHeader(std::span<const std::uint8_t> head, std::int64_t fileSize, WavLayout* layout) {
    if (head.size() < 12 || !HasId(head, 0, "RIFF") || !HasId(head, 8, "WAVE"))
        return NotWav();

    bool haveFormat = false;
    std::size_t at = 12;
    while (true) {
        // There are no bytes left for a chunk header. When the file is longer than head, the chunk
        // list goes on past what was read, so the header counts as too long; otherwise the file
        // really ends here.
        if (at + 8 > head.size()) {
            if (static_cast<std::int64_t>(head.size()) < fileSize)
                return QStringLiteral("The WAV file's header is too long");
            return haveFormat ? QStringLiteral("The WAV file has no data chunk")
                              : QStringLiteral("The WAV file has no format chunk");
        }
        const std::uint32_t chunkBytes = ReadLe32(head, at + 4);
        const std::size_t body = at + 8;
        if (HasId(head, at, "data")) {
            if (!haveFormat)
                return QStringLiteral("The WAV file's data comes before its format chunk");
            // Caps the declared size at what follows the chunk header. With body 44, a declared
            // 0xFFFFFFFF and a 16045-byte file, present is 16001 and sampleCount is 8000; the odd
            // byte is dropped.
            const std::int64_t present = std::min<std::int64_t>(
                chunkBytes, std::max<std::int64_t>(0, fileSize - static_cast<std::int64_t>(body)));
            layout->dataOffset = static_cast<std::int64_t>(body);
            layout->sampleCount = present / kPlayerBytesPerSample;
            return {};
        }
        if (HasId(head, at, "fmt ")) {
            // CheckFormat reads the whole body from the span, so it must lie inside head.
            if (body + chunkBytes > head.size())
                return QStringLiteral("The WAV file's format chunk is cut short");
            if (QString problem = CheckFormat(head.subspan(body, chunkBytes)); !problem.isEmpty())
                return problem;
            haveFormat = true;
        }
        // Chunks are padded to an even size; 64-bit arithmetic keeps a huge size from wrapping.
        const std::uint64_t next = std::uint64_t{body} + chunkBytes + (chunkBytes & 1u);
        if (next > head.size()) {
            // next is clamped to the int64 range so the cast cannot go negative. A chunk ending
            // past head but inside the file means the header is too long; one ending past the file
            // means there is no data chunk.
            if (static_cast<std::int64_t>(std::min<std::uint64_t>(next, std::numeric_limits<std::int64_t>::max())) <
                fileSize)
                return QStringLiteral("The WAV file's header is too long");
            return QStringLiteral("The WAV file has no data chunk");
        }
        at = static_cast<std::size_t>(next);
    }
}

}  // namespace recplay
