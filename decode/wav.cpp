/*
 * Writes and reads the RIFF/WAVE layout of 16-bit mono PCM at 8000 samples per second. On the
 * writing side, MakeWavHeader builds the fixed 44-byte header. WavFileSink writes that header
 * first, with the announced data size, then counts the data bytes that follow, and its Finish
 * rewrites the header in place when the count differs. WavWriter adds a flush after that. On the
 * reading side, ParseWavHeader walks the chunk list in the bytes already read, checks the format
 * chunk through CheckFormat, and stops at the data chunk, whose size it caps by the file's size.
 */
#include "decode/wav.h"

#include <algorithm>
#include <cstring>

namespace recplay {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Stores the lowest byte first, as every RIFF size and format field is little-endian; p must have
// four writable bytes.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    p[3] = static_cast<std::uint8_t>((v >> 24) & 0xFF);
}

void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The caller must keep at+3 inside bytes; the parser checks its bounds before each read.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Compares the four bytes at `at` with the first four characters of id, leaving out its
// terminating zero; at+4 must not pass the end of bytes.
bool HasId(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    return std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, id,
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// Always returns false, so that a check can refuse with `return Refuse(...)`; reason may be null
// when the caller wants no text.
bool Refuse(std::string* reason, std::string text) {
    if (reason != nullptr)
        *reason = std::move(text);
    return false;
}

// fmt is the chunk body without its eight-byte chunk header; the first 16 bytes are the fields
// every WAVE format has, and bytes past them are read only for the extensible tag.
bool CheckFormat(std::span<const std::uint8_t> fmt, std::string* reason) {
    if (fmt.size() < 16)
        return Refuse(reason, "The WAV file's format chunk is too short");
    std::uint16_t tag = ReadLe16(fmt, 0);
    const std::uint16_t channels = ReadLe16(fmt, 2);
    const std::uint32_t rate = ReadLe32(fmt, 4);
    const std::uint16_t blockAlign = ReadLe16(fmt, 12);
    const std::uint16_t bits = ReadLe16(fmt, 14);
    // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format GUID.
    if (tag == kFormatExtensible && fmt.size() >= 40)
        tag = ReadLe16(fmt, 24);
    // blockAlign must be 2, the bytes of one mono 16-bit sample; the byte-rate field at offset 8
    // is not checked.
    if (tag != kFormatPcm || channels != kWavChannels || rate != kSampleRate || bits != kWavBitsPerSample ||
        blockAlign != kWavBytesPerSample) {
        return Refuse(reason, "The WAV file holds format " + std::to_string(tag) + ", " + std::to_string(channels) +
                                  " channel(s), " + std::to_string(rate) + " samples per second, " +
                                  std::to_string(bits) +
                                  " bits; only 16-bit mono PCM at 8000 samples per second can be played");
    }
    return true;
}

}  // namespace

// ---- writing ----

std::string WavTooLongReason(std::uint64_t dataBytes) {
    return "too long for a WAV file: it would hold " + std::to_string(dataBytes) + " bytes of samples (at most " +
           std::to_string(kMaxWavDataBytes) + ")";
}

bool CheckFitsInWav(std::uint64_t dataBytes, const std::string& path, FileError* error) {
    return dataBytes <= kMaxWavDataBytes || Fail(error, path, WavTooLongReason(dataBytes), FileErrorKind::TooLong);
}

// For 100 samples, dataBytes is 200 and the RIFF size field is 236, which is the file's length
// minus its first eight bytes.
std::array<std::uint8_t, kWavHeaderBytes> MakeWavHeader(std::uint32_t dataBytes) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // Computed in 64 bits: a caller that skipped the limit check gets a saturated field, not a wrap.
    const std::uint64_t riffSize = std::uint64_t{dataBytes} + 36;
    PutLe32(&h[4], riffSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riffSize));
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    PutLe32(&h[16], 16);
    PutLe16(&h[20], kFormatPcm);
    PutLe16(&h[22], kWavChannels);
    PutLe32(&h[24], kSampleRate);
    // The byte rate is 8000 samples times 2 bytes, 16000 per second.
    PutLe32(&h[28], kSampleRate * kWavBytesPerSample);
    PutLe16(&h[32], kWavBytesPerSample);
    PutLe16(&h[34], kWavBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    PutLe32(&h[40], dataBytes);
    return h;
}

// The header goes out first with the expected size, so an output that cannot be rewound still gets
// a right header when the data matches the promise; the check above keeps the size within 32 bits
// before the cast.
bool WavFileSink::Begin(std::uint64_t expectedDataBytes, FileError* error) {
    if (!CheckFitsInWav(expectedDataBytes, out_.Path(), error))
        return false;
    expected_ = expectedDataBytes;
    dataBytes_ = 0;
    const auto header = MakeWavHeader(static_cast<std::uint32_t>(expectedDataBytes));
    if (!out_.Write(header)) {
        if (error != nullptr)
            *error = out_.LastError();
        return false;
    }
    return true;
}

bool WavFileSink::WriteSamples(std::span<const std::int16_t> samples) {
    if (!WriteLittleEndian(out_, samples))
        return false;
    // Counted in bytes, two per sample, the unit the header's data size uses.
    dataBytes_ += samples.size_bytes();
    return true;
}

bool WavFileSink::WriteBytes(std::span<const std::uint8_t> bytes) {
    if (!out_.Write(bytes))
        return false;
    dataBytes_ += bytes.size();
    return true;
}

// Nothing is rewritten when the count matches the announced size, which also holds after a
// successful Finish, since expected_ is updated at its end. Otherwise the real count must itself
// fit, and the rebuilt header is written over offset 0.
bool WavFileSink::Finish(FileError* error) {
    if (dataBytes_ == expected_)
        return true;
    if (!CheckFitsInWav(dataBytes_, out_.Path(), error))
        return false;
    if (!out_.IsSeekable())
        return Fail(error, out_.Path(),
                    "the recording changed size while it was converted, and the output cannot be rewound to "
                    "correct the WAV header",
                    FileErrorKind::Changed);
    const auto header = MakeWavHeader(static_cast<std::uint32_t>(dataBytes_));
    if (!out_.WriteAt(0, header)) {
        if (error != nullptr)
            *error = out_.LastError();
        return false;
    }
    expected_ = dataBytes_;
    return true;
}

// The header is corrected before the flush, so the correction is part of what is handed to the
// system.
bool WavWriter::Finish(FileError* error) {
    if (!wav_.Finish(error))
        return false;
    if (!out_.Flush()) {
        if (error != nullptr)
            *error = out_.LastError();
        return false;
    }
    return true;
}

// ---- reading ----

bool ParseWavHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize, WavLayout* layout,
                    std::string* reason) {
    // The first twelve bytes are the RIFF id, the RIFF size (not used here) and the WAVE id;
    // chunks start at offset 12, each with a four-byte id and a four-byte little-endian size.
    if (head.size() < 12 || !HasId(head, 0, "RIFF") || !HasId(head, 8, "WAVE"))
        return Refuse(reason, "The file is not a RIFF/WAVE file");

    bool haveFormat = false;
    std::size_t at = 12;
    while (true) {
        // The next chunk header lies outside head. When head is shorter than the file, the chunk
        // list runs past what was read and is refused; otherwise the file itself ended before a
        // data chunk.
        if (at + 8 > head.size()) {
            if (head.size() < fileSize)
                return Refuse(reason, "The WAV file's header is too long");
            return Refuse(reason, haveFormat ? "The WAV file has no data chunk" : "The WAV file has no format chunk");
        }
        const std::uint32_t chunkBytes = ReadLe32(head, at + 4);
        const std::size_t body = at + 8;
        if (HasId(head, at, "data")) {
            if (!haveFormat)
                return Refuse(reason, "The WAV file's data comes before its format chunk");
            // The data chunk's size is believed only up to the end of the file. With the usual
            // 44-byte header, body is 44, so a 1044-byte file whose size field reads 0xFFFFFFFF
            // gives present 1000, which is 500 samples. An odd trailing byte is dropped by the
            // division.
            const std::uint64_t present =
                std::min<std::uint64_t>(chunkBytes, fileSize - std::min<std::uint64_t>(fileSize, body));
            layout->dataOffset = static_cast<std::int64_t>(body);
            layout->sampleCount = static_cast<std::int64_t>(present / kWavBytesPerSample);
            return true;
        }
        if (HasId(head, at, "fmt ")) {
            // The whole format body must lie inside head, because CheckFormat reads it from there.
            if (std::uint64_t{body} + chunkBytes > head.size())
                return Refuse(reason, "The WAV file's format chunk is cut short");
            if (!CheckFormat(head.subspan(body, chunkBytes), reason))
                return false;
            haveFormat = true;
        }
        // Chunks are padded to an even size; 64-bit arithmetic keeps a huge size from wrapping.
        const std::uint64_t next = std::uint64_t{body} + chunkBytes + (chunkBytes & 1u);
        if (next > head.size()) {
            if (next < fileSize)
                return Refuse(reason, "The WAV file's header is too long");
            return Refuse(reason, "The WAV file has no data chunk");
        }
        // For example, a 16-byte fmt chunk at 12 has its body at 20 and moves at to 36, while a
        // 3-byte chunk there would be padded to 4.
        at = static_cast<std::size_t>(next);
    }
}

}  // namespace recplay
