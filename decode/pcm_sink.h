// Where decoded samples go: the interface every decoder loop writes to, and the raw PCM stream.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file_io.h"

namespace recplay {

// Receives decoded samples in order.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    // False when the samples could not be stored; decoding then stops.
    virtual bool WriteSamples(std::span<const std::int16_t> samples) = 0;
    // Why the last WriteSamples() failed, when the sink knows.
    virtual const FileError* LastError() const { return nullptr; }
};

// Writes samples to `out` as little-endian 16-bit words.
bool WriteLittleEndian(OutputFile& out, std::span<const std::int16_t> samples);

// Writes samples as the raw PCM stream: signed 16-bit, little-endian, no header.
class RawPcmFileSink final : public PcmSink {
public:
    explicit RawPcmFileSink(OutputFile& out) : out_(out) {}
    bool WriteSamples(std::span<const std::int16_t> samples) override { return WriteLittleEndian(out_, samples); }
    const FileError* LastError() const override { return &out_.LastError(); }

private:
    OutputFile& out_;
};

}  // namespace recplay
