/*
 * Picks the writer for an output's format and puts it behind the one AudioWriter interface: WAV
 * goes through WavWriter over a buffered OutputFile, Opus through OggOpusWriter, and the other
 * kinds through SndfileWriter. Admit() lets a caller run CanHold() before any output exists.
 * Begin() repeats that check unless Admit() already took the same count. Attach() must run,
 * directly or through the descriptor constructor, before Begin(), which also refuses FLAC on a
 * descriptor that cannot seek.
 */
#include "encode/output_writer.h"

#include <cstdio>

#include "decode/wav.h"
#include "encode/ogg_opus_writer.h"
#include "encode/sndfile_sink.h"
#include "platform/system.h"

namespace recplay {

std::string NoAudioReason() {
    return "no audio: shorter than one record or block of its encoding";
}

bool CanHold(OutputFormat format, std::uint64_t expectedSamples, const std::string& path, FileError* error) {
    // An empty WAV file is valid but holds nothing to listen to; FLAC, Ogg and MP3 cannot even be
    // written empty. One rule for all: no audio, no file.
    if (expectedSamples == 0)
        return Fail(error, path, NoAudioReason(), FileErrorKind::NoAudio);
    // Only WAV has a size limit here; the byte count checked is the sample count times
    // kWavBytesPerSample.
    return format != OutputFormat::Wav || CheckFitsInWav(kWavBytesPerSample * expectedSamples, path, error);
}

OutputWriter::OutputWriter(OutputFormat format, std::string displayName, EncoderSettings settings)
    : format_(format), settings_(settings), name_(std::move(displayName)) {}

OutputWriter::OutputWriter(OutputFormat format, int fd, std::string displayName, EncoderSettings settings)
    : OutputWriter(format, std::move(displayName), settings) {
    Attach(fd);
}

bool OutputWriter::Admit(std::uint64_t expectedSamples, const std::string& recordingPath, FileError* error) {
    if (!CanHold(format_, expectedSamples, recordingPath, error))
        return false;
    admitted_ = expectedSamples;
    return true;
}

void OutputWriter::Attach(int fd) {
    // On a second Attach() the old WavWriter still refers to the old file_, which the new
    // OutputFile below replaces.
    writer_.reset();  // before the file it may write through
    fd_ = fd;
    if (format_ == OutputFormat::Wav) {
        file_ = std::make_unique<OutputFile>();
        file_->Attach(fd_, name_, false);
        writer_ = std::make_unique<WavWriter>(*file_);
    } else if (format_ == OutputFormat::Opus) {
        writer_ = std::make_unique<OggOpusWriter>(fd_, name_, InfoOf(format_).bitsPerSecond, settings_.opusComplexity);
    } else {
        writer_ = std::make_unique<SndfileWriter>(fd_, format_, name_);
    }
}

OutputWriter::~OutputWriter() = default;

bool OutputWriter::Begin(std::uint64_t expectedSamples, FileError* error) {
    // Example: Admit(8000, ...) followed by Begin(8000, ...) skips the check. Begin(0, ...) with
    // nothing admitted fails with the no-audio reason, naming the output instead of the recording.
    if (admitted_ != expectedSamples && !CanHold(format_, expectedSamples, name_, error))
        return false;
    if (writer_ == nullptr)
        return Fail(error, name_, "no output to write to");
    // Seeking by zero from the current position moves nothing, and it fails only where the
    // descriptor cannot seek, such as a pipe.
    if (format_ == OutputFormat::Flac && SeekDescriptor(fd_, 0, SEEK_CUR) < 0)
        return Fail(error, name_,
                    "cannot write FLAC to " + name_ +
                        ": its header is completed at the end, which needs a file, "
                        "not a pipe",
                    FileErrorKind::NotSupported);
    return writer_->Begin(expectedSamples, error);
}

bool OutputWriter::WriteSamples(std::span<const std::int16_t> samples) {
    return writer_->WriteSamples(samples);
}

const FileError* OutputWriter::LastError() const {
    // Null until Attach() has made a writer.
    return writer_ != nullptr ? writer_->LastError() : nullptr;
}

bool OutputWriter::Finish(FileError* error) {
    return writer_ != nullptr ? writer_->Finish(error) : Fail(error, name_, "no output to write to");
}

}  // namespace recplay
