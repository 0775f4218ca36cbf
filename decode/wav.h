// RIFF/WAVE for 16-bit mono PCM at 8000 samples per second: the converters write a fixed 44-byte
// header and then the data; the player reads any chunk list up to the data. One set of constants
// for both sides.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "decode/audio_writer.h"
#include "decode/pcm_sink.h"
#include "platform/file_io.h"

namespace recplay {

inline constexpr std::uint32_t kSampleRate = 8000;
inline constexpr std::uint16_t kWavChannels = 1;
inline constexpr std::uint16_t kWavBitsPerSample = 16;
inline constexpr std::uint16_t kWavBytesPerSample = kWavChannels * kWavBitsPerSample / 8;
inline constexpr std::size_t kWavHeaderBytes = 44;
// The RIFF size field holds data bytes + 36 in 32 bits.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// ---- writing ----

std::array<std::uint8_t, kWavHeaderBytes> MakeWavHeader(std::uint32_t dataBytes);

// The reason given when `dataBytes` of samples cannot be described by a WAV header.
std::string WavTooLongReason(std::uint64_t dataBytes);
// True when a WAV header can describe `dataBytes` of samples; otherwise false, with *error naming
// `path` and WavTooLongReason().
bool CheckFitsInWav(std::uint64_t dataBytes, const std::string& path, FileError* error);

// Writes a WAV file sample by sample. The header is written first with the expected data size;
// Finish() corrects it when the data came out shorter (on a seekable target) and fails otherwise.
class WavFileSink final : public PcmSink {
public:
    explicit WavFileSink(OutputFile& out) : out_(out) {}
    // False (with *error) when expectedDataBytes cannot be described by the header.
    bool Begin(std::uint64_t expectedDataBytes, FileError* error);
    bool WriteSamples(std::span<const std::int16_t> samples) override;
    // Appends data bytes as they are (an odd count is allowed).
    bool WriteBytes(std::span<const std::uint8_t> bytes);
    const FileError* LastError() const override { return &out_.LastError(); }
    // Makes the header describe the data written; false when it cannot.
    bool Finish(FileError* error);
    std::uint64_t DataBytes() const { return dataBytes_; }

private:
    OutputFile& out_;
    std::uint64_t expected_ = 0;   // data bytes announced in the header
    std::uint64_t dataBytes_ = 0;  // data bytes written so far
};

// WAV behind the writer interface, on an output the caller opened (and closes): Begin() takes the
// samples the recording promises, Finish() corrects the header when fewer came and hands the
// buffered data to the system.
class WavWriter final : public AudioWriter {
public:
    explicit WavWriter(OutputFile& out) : out_(out), wav_(out) {}
    bool Begin(std::uint64_t expectedSamples, FileError* error) override {
        return wav_.Begin(kWavBytesPerSample * expectedSamples, error);
    }
    bool WriteSamples(std::span<const std::int16_t> samples) override { return wav_.WriteSamples(samples); }
    const FileError* LastError() const override { return &out_.LastError(); }
    bool Finish(FileError* error) override;

private:
    OutputFile& out_;
    WavFileSink wav_;
};

// ---- reading ----

// Where the samples of a WAV file lie, read from the header alone so that opening an hour-long
// recording costs no more than opening a second of it.
struct WavLayout {
    std::int64_t dataOffset = 0;   // file offset of the first sample's first byte
    std::int64_t sampleCount = 0;  // samples actually present, never beyond the end of the file
};

// How many bytes of a file ParseWavHeader may need; chunks before "data" beyond it are refused.
inline constexpr std::size_t kWavHeadBytes = 64 * 1024;

// Reads the RIFF chunk list from `head` (the file's first bytes, as many as were read) up to the
// "data" chunk. `fileSize` caps the data: a header that promises more than the file holds (a
// recording cut short, or a size field left at its maximum by a streaming writer) gives what is
// there. Only 16-bit mono PCM at 8000 samples per second is accepted. False, with *reason (when
// given), when the file cannot be played.
bool ParseWavHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize, WavLayout* layout, std::string* reason);

}  // namespace recplay
