// RIFF/WAVE for 16-bit mono PCM at 8000 samples per second: a fixed 44-byte header, then the data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "decode/recording.h"
#include "platform/file_io.h"

namespace recplay {

inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kSampleRate = 8000;
// The RIFF size field holds data bytes + 36 in 32 bits.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

std::array<std::uint8_t, kWavHeaderBytes> MakeWavHeader(std::uint32_t dataBytes);

// The reason given when `dataBytes` of samples cannot be described by a WAV header.
std::string WavTooLongReason(std::uint64_t dataBytes);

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

}  // namespace recplay
