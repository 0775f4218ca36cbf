// Samples to FLAC, Ogg Opus or MP3 through libsndfile, on a descriptor the caller opened: the
// caller decides where the bytes land (an unnamed temporary, a named one, standard output) and
// when they count as stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decode/audio_writer.h"
#include "encode/output_format.h"
#include "platform/file_io.h"

struct sf_private_tag;  // libsndfile's SNDFILE, kept out of every includer

namespace recplay {

class SndfileWriter final : public AudioWriter {
public:
    // A file of `format` (not Wav: that is decode/'s WavWriter) on `fd`, which stays open and stays
    // the caller's. `displayName` names the output in errors.
    SndfileWriter(int fd, OutputFormat format, std::string displayName);
    ~SndfileWriter() override;  // abandons an unfinished file without reporting
    SndfileWriter(const SndfileWriter&) = delete;
    SndfileWriter& operator=(const SndfileWriter&) = delete;

    bool Begin(std::uint64_t expectedSamples, FileError* error) override;
    bool WriteSamples(std::span<const std::int16_t> samples) override;
    const FileError* LastError() const override { return &error_; }
    bool Finish(FileError* error) override;

    std::uint64_t SamplesWritten() const { return samples_; }

    // The descriptor's side, for libsndfile's callbacks.
    struct Io {
        int fd = -1;
        bool seekable = false;
        std::int64_t position = 0;  // where the next byte goes on a descriptor that cannot seek
        int lastErrno = 0;          // of the last call that failed
    };

private:
    // The system's reason when a call of ours failed beneath libsndfile, else libsndfile's own.
    std::string Reason(int libraryError) const;

    Io io_;
    OutputFormat format_;
    std::string name_;
    sf_private_tag* file_ = nullptr;
    std::uint64_t samples_ = 0;
    FileError error_;
};

// The libsndfile compression level that asks its encoder for `bitsPerSecond` (Opus, or MP3 at
// 8000 samples per second); for FLAC, the level recconv uses.
double CompressionLevelFor(OutputFormat format, int bitsPerSecond);

}  // namespace recplay
