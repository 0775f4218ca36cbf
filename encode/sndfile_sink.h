// Samples to FLAC, Ogg Opus or MP3 through libsndfile, on a descriptor the caller opened: the
// caller decides where the bytes land (an unnamed temporary, a named one, standard output) and
// when they count as stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decode/pcm_sink.h"
#include "encode/output_format.h"
#include "platform/file_io.h"

struct sf_private_tag;  // libsndfile's SNDFILE, kept out of every includer

namespace recplay {

class SndfileSink final : public PcmSink {
public:
    SndfileSink() = default;
    ~SndfileSink() override;  // abandons an unfinished file without reporting
    SndfileSink(const SndfileSink&) = delete;
    SndfileSink& operator=(const SndfileSink&) = delete;

    // Starts a file of `format` (not Wav: that has its own sink) on `fd`, which stays open and
    // stays the caller's. `displayName` names the output in errors.
    bool Begin(int fd, OutputFormat format, const std::string& displayName, FileError* error);
    bool WriteSamples(std::span<const std::int16_t> samples) override;
    const FileError* LastError() const override { return &error_; }
    // Writes what the encoder still holds and the final headers; false when they did not land.
    bool Finish(FileError* error);

    std::uint64_t SamplesWritten() const { return samples_; }

private:
    sf_private_tag* file_ = nullptr;
    std::string name_;
    std::uint64_t samples_ = 0;
    FileError error_;
};

// The libsndfile compression level that asks its encoder for `bitsPerSecond` (Opus, or MP3 at
// 8000 samples per second); for FLAC, the level recconv uses.
double CompressionLevelFor(OutputFormat format, int bitsPerSecond);

}  // namespace recplay
