#include "encode/sndfile_sink.h"

#include <algorithm>
#include <cerrno>
#include <sndfile.h>

#include "decode/wav.h"
#include "platform/system.h"

namespace recplay {

namespace {

int SndfileFormatOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case OutputFormat::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case OutputFormat::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        case OutputFormat::Wav: break;
    }
    return 0;
}

// libsndfile's virtual I/O over a descriptor that can seek: every system call is ours, so a failure is told
// with the system's words ("No space left on device"), not with what the encoder makes of it
// ("problem with initialization of the flac decoder").
using Io = SndfileWriter::Io;

sf_count_t IoLength(void* data) {
    Io& io = *static_cast<Io*>(data);
    int err = 0;
    const std::optional<PathStatus> st = StatusOfDescriptor(io.fd, &err);
    if (!st) {
        io.lastErrno = err;
        return -1;
    }
    return static_cast<sf_count_t>(st->size);
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* data) {
    Io& io = *static_cast<Io*>(data);
    const std::int64_t at = SeekDescriptor(io.fd, offset, whence);
    if (at < 0)
        io.lastErrno = errno;
    return at;
}

sf_count_t IoRead(void* out, sf_count_t count, void* data) {
    Io& io = *static_cast<Io*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const std::ptrdiff_t n =
            ReadDescriptor(io.fd, static_cast<char*>(out) + done, static_cast<std::size_t>(count - done));
        if (n < 0)
            io.lastErrno = errno;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t IoWrite(const void* in, sf_count_t count, void* data) {
    Io& io = *static_cast<Io*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const std::ptrdiff_t n =
            WriteDescriptor(io.fd, static_cast<const char*>(in) + done, static_cast<std::size_t>(count - done));
        if (n <= 0) {
            io.lastErrno = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t IoTell(void* data) {
    Io& io = *static_cast<Io*>(data);
    const std::int64_t at = SeekDescriptor(io.fd, 0, SEEK_CUR);
    if (at < 0)
        io.lastErrno = errno;
    return at;
}

}  // namespace

double CompressionLevelFor(OutputFormat format, int bitsPerSecond) {
    double level = 0.0;
    switch (format) {
        // libsndfile 1.2 maps the level linearly onto the Opus bit rate: 0.0 asks for 256 kbit/s,
        // 1.0 for 6 kbit/s.
        case OutputFormat::Opus: level = 1.0 - (bitsPerSecond - 6000) / 250000.0; break;
        // For MPEG-2.5 (8 kHz) it maps 0.0 to 64 kbit/s and 1.0 to 8 kbit/s.
        case OutputFormat::Mp3: level = (64000 - bitsPerSecond) / 56000.0; break;
        // libFLAC's level 0: the same samples whatever the level, and at 8 kHz mono the higher
        // levels save a few percent of the size for several times the encoding time.
        case OutputFormat::Flac:
        case OutputFormat::Wav: level = 0.0; break;
    }
    return std::clamp(level, 0.0, 1.0);
}

SndfileWriter::SndfileWriter(int fd, OutputFormat format, std::string displayName)
    : format_(format), name_(std::move(displayName)) {
    io_.fd = fd;
    io_.seekable = SeekDescriptor(fd, 0, SEEK_CUR) >= 0;
}

SndfileWriter::~SndfileWriter() {
    if (file_ != nullptr)
        sf_close(file_);
}

std::string SndfileWriter::Reason(int libraryError) const {
    if (io_.lastErrno != 0)
        return ErrnoText(io_.lastErrno);
    return libraryError != 0 ? sf_error_number(libraryError) : sf_strerror(file_);
}

bool SndfileWriter::Begin(std::uint64_t, FileError* error) {
    error_ = {};
    samples_ = 0;
    SF_INFO info{};
    info.samplerate = static_cast<int>(kSampleRate);
    info.channels = 1;
    info.format = SndfileFormatOf(format_);
    if (info.format == 0 || !sf_format_check(&info))
        return Fail(error, name_, std::string("this libsndfile cannot write ") + InfoOf(format_).name,
                    FileErrorKind::NotSupported);
    // A pipe goes through libsndfile's own descriptor I/O, which knows that a pipe cannot be
    // rewound (the MP3 encoder then writes no length header it could never fill in).
    if (io_.seekable) {
        SF_VIRTUAL_IO io{IoLength, IoSeek, IoRead, IoWrite, IoTell};
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, &io_);
    } else {
        errno = 0;
        file_ = sf_open_fd(io_.fd, SFM_WRITE, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
        const int err = io_.lastErrno;
        return err != 0 ? FailWith(error, name_, err) : Fail(error, name_, sf_strerror(nullptr));
    }
    double level = CompressionLevelFor(format_, InfoOf(format_).bitsPerSecond);
    // Both settings must come before the first sample; for MP3 the bit rate mode re-applies the
    // level, so the level goes first. A constant rate gives the rate that is promised (the average
    // mode asked for 24 kbit/s measured 28 to 31 on calls); LAME still writes its Info tag with
    // the exact length and encoder delay, which --skip-existing and gapless decoders read back.
    bool set = sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
    if (format_ == OutputFormat::Mp3) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        set = set && sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof mode) == SF_TRUE;
    }
    if (!set) {
        Fail(error, name_, std::string("cannot set the encoder up: ") + sf_strerror(file_));
        sf_close(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool SndfileWriter::WriteSamples(std::span<const std::int16_t> samples) {
    if (file_ == nullptr)
        return Fail(&error_, name_, "not open");
    if (!error_.reason.empty())
        return false;
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), count) != count) {
        error_ = FileError{name_, Reason(sf_error(file_)), io_.lastErrno, KindOfErrno(io_.lastErrno)};
        return false;
    }
    samples_ += samples.size();
    return true;
}

bool SndfileWriter::Finish(FileError* error) {
    if (file_ == nullptr)
        return Fail(error, name_, "not open");
    const bool failedBefore = !error_.reason.empty();
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (failedBefore) {
        if (error != nullptr)
            *error = error_;
        return false;
    }
    if (closed != 0 || io_.lastErrno != 0) {
        if (error != nullptr)
            *error = FileError{name_, Reason(closed), io_.lastErrno, KindOfErrno(io_.lastErrno)};
        return false;
    }
    return true;
}

}  // namespace recplay
