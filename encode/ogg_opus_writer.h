// Samples to Ogg Opus (RFC 7845) through libopus and libogg, at the recording's own 8000 samples
// per second. libsndfile writes Ogg Opus too, but always at the encoder's highest complexity and
// with a random stream serial number; here the complexity is the caller's (--opus-complexity), and
// the same recording gives the same bytes on every run, so an output's SHA-256 means something.
// The pages go out in order and are never rewound: a pipe takes them as a file does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/audio_writer.h"
#include "platform/file_io.h"

struct OpusEncoder;

namespace recplay {

class OggOpusWriter final : public AudioWriter {
public:
    // Writes to `fd`, which stays open and stays the caller's; `displayName` names it in errors.
    OggOpusWriter(int fd, std::string displayName, int bitsPerSecond, int complexity);
    ~OggOpusWriter() override;
    OggOpusWriter(const OggOpusWriter&) = delete;
    OggOpusWriter& operator=(const OggOpusWriter&) = delete;

    bool Begin(std::uint64_t expectedSamples, FileError* error) override;
    bool WriteSamples(std::span<const std::int16_t> samples) override;
    const FileError* LastError() const override { return &error_; }
    bool Finish(FileError* error) override;

    // The stream serial number every file carries (one logical stream per file, so any fixed
    // number is valid).
    static constexpr std::uint32_t kSerialNumber = 0x52454343;  // "RECC"

private:
    struct Ogg;
    bool EncodeFrame(bool last);
    bool WritePages(bool flush);
    bool WriteBytes(const unsigned char* data, long count);

    int fd_;
    std::string name_;
    int bitsPerSecond_;
    int complexity_;
    OpusEncoder* encoder_ = nullptr;
    Ogg* ogg_ = nullptr;
    std::vector<std::int16_t> frame_;  // samples waiting for a whole frame
    std::uint64_t samplesIn_ = 0;      // samples given by the caller
    std::uint64_t samplesCoded_ = 0;   // samples (8 kHz) handed to the encoder, padding included
    std::int64_t packetNumber_ = 0;
    int preSkip_ = 0;  // the encoder's delay, in 48 kHz samples
    int packetsOnPage_ = 0;
    FileError error_;
};

}  // namespace recplay
