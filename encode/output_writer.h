// The writer for each kind recconv writes, behind the one writer interface, with the rules every
// kind shares: a recording without a single whole piece has no audio and gives no file (of any
// kind), and FLAC, whose header is completed at the end, needs a file it can rewind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "decode/audio_writer.h"
#include "encode/output_format.h"
#include "platform/file_io.h"

namespace recplay {

class OutputWriter final : public AudioWriter {
public:
    // Writes `format` to the descriptor given to Attach(); `displayName` names the output in errors.
    OutputWriter(OutputFormat format, std::string displayName, EncoderSettings settings = {});
    // The same, writing to `fd` at once.
    OutputWriter(OutputFormat format, int fd, std::string displayName, EncoderSettings settings = {});
    ~OutputWriter() override;

    // Whether the output can hold a recording (at `recordingPath`) of `expectedSamples` (CanHold()),
    // asked before the output is made; Begin() with the same count then takes the answer as given.
    bool Admit(std::uint64_t expectedSamples, const std::string& recordingPath, FileError* error);
    // Writes to `fd`, which stays open and stays the caller's.
    void Attach(int fd);

    // Refuses (with a reason about the recording, not the output) a recording of no whole piece,
    // unless Admit() took it, and FLAC on a descriptor that cannot be rewound; else begins the
    // kind's own writer.
    bool Begin(std::uint64_t expectedSamples, FileError* error) override;
    bool WriteSamples(std::span<const std::int16_t> samples) override;
    const FileError* LastError() const override;
    bool Finish(FileError* error) override;

private:
    OutputFormat format_;
    EncoderSettings settings_;
    int fd_ = -1;
    std::string name_;
    std::optional<std::uint64_t> admitted_;  // the count Admit() took
    std::unique_ptr<OutputFile> file_;       // WAV only: its buffered output on fd_
    std::unique_ptr<AudioWriter> writer_;
};

// The reason a recording of no whole piece gives (the same for every kind).
std::string NoAudioReason();

// Whether a `format` output can hold a recording of `expectedSamples` samples: not when there are
// none, nor beyond what a WAV header can describe. False with *error naming `path` (the recording),
// so that a caller can refuse before it makes a folder or a file.
bool CanHold(OutputFormat format, std::uint64_t expectedSamples, const std::string& path, FileError* error);

}  // namespace recplay
