#include "encode/ogg_opus_writer.h"

#include <cerrno>
#include <cstring>
#include <ogg/ogg.h>
#include <opus.h>

#include "decode/wav.h"
#include "platform/system.h"

namespace recplay {

namespace {

// 20 ms frames: Opus's usual packet for speech, and the size libsndfile used before.
constexpr int kFrameSamples = static_cast<int>(kSampleRate) / 50;
// Granule positions count 48 kHz samples whatever the input rate.
constexpr int kGranulePerSample = 48000 / static_cast<int>(kSampleRate);
// A page is closed at least every second of audio, so that a reader can seek within a second.
constexpr int kPacketsPerPage = 50;
// The largest packet Opus makes for one frame.
constexpr int kMaxPacketBytes = 1275;

void PutLe16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

void PutLe32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}

void PutText(std::vector<unsigned char>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

struct OggOpusWriter::Ogg {
    ogg_stream_state stream{};
};

OggOpusWriter::OggOpusWriter(int fd, std::string displayName, int bitsPerSecond, int complexity)
    : fd_(fd), name_(std::move(displayName)), bitsPerSecond_(bitsPerSecond), complexity_(complexity) {}

OggOpusWriter::~OggOpusWriter() {
    if (encoder_ != nullptr)
        opus_encoder_destroy(encoder_);
    if (ogg_ != nullptr) {
        ogg_stream_clear(&ogg_->stream);
        delete ogg_;
    }
}

bool OggOpusWriter::WriteBytes(const unsigned char* data, long count) {
    while (count > 0) {
        const std::ptrdiff_t n = WriteDescriptor(fd_, data, static_cast<std::size_t>(count));
        if (n <= 0)
            return FailWith(&error_, name_, n < 0 ? errno : ENOSPC);
        data += n;
        count -= n;
    }
    return true;
}

bool OggOpusWriter::WritePages(bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&ogg_->stream, &page) != 0 : ogg_stream_pageout(&ogg_->stream, &page) != 0) {
        if (!WriteBytes(page.header, page.header_len) || !WriteBytes(page.body, page.body_len))
            return false;
        packetsOnPage_ = 0;
    }
    return true;
}

bool OggOpusWriter::Begin(std::uint64_t, FileError* error) {
    error_ = {};
    int status = OPUS_OK;
    encoder_ = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 1, OPUS_APPLICATION_AUDIO, &status);
    if (status != OPUS_OK || encoder_ == nullptr)
        return Fail(error, name_, std::string("cannot set the Opus encoder up: ") + opus_strerror(status));
    int lookahead = 0;
    if (opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitsPerSecond_)) != OPUS_OK ||
        opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(complexity_)) != OPUS_OK ||
        opus_encoder_ctl(encoder_, OPUS_SET_LSB_DEPTH(16)) != OPUS_OK ||
        opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK)
        return Fail(error, name_, "cannot set the Opus encoder up");
    preSkip_ = lookahead * kGranulePerSample;

    ogg_ = new Ogg;
    ogg_stream_init(&ogg_->stream, static_cast<int>(kSerialNumber));
    // The identification header (RFC 7845 5.1): mono, mapping family 0, no gain.
    std::vector<unsigned char> head;
    PutText(head, "OpusHead");
    head.push_back(1);  // version
    head.push_back(1);  // channels
    PutLe16(head, static_cast<unsigned>(preSkip_));
    PutLe32(head, kSampleRate);  // the input's rate, for a decoder that wants it back
    PutLe16(head, 0);            // output gain
    head.push_back(0);           // channel mapping family
    // The comment header (5.2): the encoder's vendor string and no comments.
    std::vector<unsigned char> tags;
    PutText(tags, "OpusTags");
    const std::string_view vendor = opus_get_version_string();
    PutLe32(tags, static_cast<std::uint32_t>(vendor.size()));
    PutText(tags, vendor);
    PutLe32(tags, 0);

    ogg_packet packet{};
    packet.packet = head.data();
    packet.bytes = static_cast<long>(head.size());
    packet.b_o_s = 1;
    packet.packetno = packetNumber_++;
    ogg_stream_packetin(&ogg_->stream, &packet);
    // Each header ends its page.
    if (!WritePages(true)) {
        if (error != nullptr)
            *error = error_;
        return false;
    }
    packet = ogg_packet{};
    packet.packet = tags.data();
    packet.bytes = static_cast<long>(tags.size());
    packet.packetno = packetNumber_++;
    ogg_stream_packetin(&ogg_->stream, &packet);
    if (!WritePages(true)) {
        if (error != nullptr)
            *error = error_;
        return false;
    }
    frame_.reserve(kFrameSamples);
    return true;
}

bool OggOpusWriter::EncodeFrame(bool last) {
    unsigned char data[kMaxPacketBytes];
    const opus_int32 bytes = opus_encode(encoder_, frame_.data(), kFrameSamples, data, sizeof data);
    if (bytes < 0)
        return Fail(&error_, name_, std::string("the Opus encoder failed: ") + opus_strerror(bytes));
    samplesCoded_ += kFrameSamples;
    frame_.clear();
    ogg_packet packet{};
    packet.packet = data;
    packet.bytes = bytes;
    packet.packetno = packetNumber_++;
    packet.e_o_s = last ? 1 : 0;
    // A position counts every decoded sample, the pre-skip too; the last packet's trims the
    // padding, so that a decoder plays exactly the samples given.
    packet.granulepos = last ? static_cast<ogg_int64_t>(samplesIn_ * kGranulePerSample) + preSkip_
                             : static_cast<ogg_int64_t>(samplesCoded_ * kGranulePerSample);
    ogg_stream_packetin(&ogg_->stream, &packet);
    return WritePages(last || ++packetsOnPage_ >= kPacketsPerPage);
}

bool OggOpusWriter::WriteSamples(std::span<const std::int16_t> samples) {
    if (encoder_ == nullptr)
        return Fail(&error_, name_, "not open");
    if (!error_.reason.empty())
        return false;
    while (!samples.empty()) {
        const std::size_t take = std::min(samples.size(), static_cast<std::size_t>(kFrameSamples) - frame_.size());
        frame_.insert(frame_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        samplesIn_ += take;
        if (frame_.size() == static_cast<std::size_t>(kFrameSamples) && !EncodeFrame(false))
            return false;
    }
    return true;
}

bool OggOpusWriter::Finish(FileError* error) {
    const auto failed = [&] {
        if (error != nullptr)
            *error = error_;
        return false;
    };
    if (encoder_ == nullptr)
        return Fail(error, name_, "not open");
    if (!error_.reason.empty())
        return failed();
    // Frames of silence push the encoder's delay out, until every given sample has been coded
    // past the pre-skip; the last packet then says where the audio ends.
    const std::uint64_t needed = samplesIn_ + static_cast<std::uint64_t>(preSkip_ / kGranulePerSample);
    do {
        frame_.resize(kFrameSamples, 0);
        const bool last = samplesCoded_ + kFrameSamples >= needed;
        if (!EncodeFrame(last))
            return failed();
        if (last)
            break;
    } while (true);
    return true;
}

}  // namespace recplay
