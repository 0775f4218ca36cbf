#include "encode/sndfile_sink.h"

#include <algorithm>
#include <sndfile.h>

#include "decode/wav.h"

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

SndfileSink::~SndfileSink() {
    if (file_ != nullptr)
        sf_close(file_);
}

bool SndfileSink::Begin(int fd, OutputFormat format, const std::string& displayName, FileError* error) {
    name_ = displayName;
    error_ = {};
    samples_ = 0;
    SF_INFO info{};
    info.samplerate = static_cast<int>(kSampleRate);
    info.channels = 1;
    info.format = SndfileFormatOf(format);
    if (info.format == 0 || !sf_format_check(&info))
        return Fail(error, name_, std::string("this libsndfile cannot write ") + InfoOf(format).name);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr)
        return Fail(error, name_, sf_strerror(nullptr));
    double level = CompressionLevelFor(format, InfoOf(format).bitsPerSecond);
    // Both settings must come before the first sample; for MP3 the bit rate mode re-applies the
    // level, so the level goes first. An average bit rate lets LAME write its tag with the exact
    // length, which --skip-existing reads back.
    bool set = sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
    if (format == OutputFormat::Mp3) {
        int mode = SF_BITRATE_MODE_AVERAGE;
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

bool SndfileSink::WriteSamples(std::span<const std::int16_t> samples) {
    if (file_ == nullptr)
        return Fail(&error_, name_, "not open");
    if (!error_.reason.empty())
        return false;
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), count) != count)
        return Fail(&error_, name_, sf_strerror(file_));
    samples_ += samples.size();
    return true;
}

bool SndfileSink::Finish(FileError* error) {
    if (file_ == nullptr)
        return Fail(error, name_, "not open");
    const bool failedBefore = !error_.reason.empty();
    const int closed = sf_close(file_);
    file_ = nullptr;
    // libsndfile writes nothing readable for no samples (an empty FLAC or MP3 file, an Ogg
    // stream it cannot open again): better no file than one that every player refuses.
    if (!failedBefore && samples_ == 0)
        return Fail(error, name_, "no audio to store: a FLAC, Opus or MP3 file cannot be empty (WAV can)");
    if (failedBefore) {
        if (error != nullptr)
            *error = error_;
        return false;
    }
    if (closed != 0)
        return Fail(error, name_, sf_error_number(closed));
    return true;
}

}  // namespace recplay
