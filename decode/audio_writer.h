// The one interface every output kind is written through (WAV here; FLAC, Opus and MP3 in
// encode/): begin with the length the recording's size promises, write the samples, finish. The
// rules of a kind (a header that must be rewound, a container that cannot be empty) live with its
// writer; the conversion driver never asks which kind it feeds.
#pragma once

#include <cstdint>

#include "decode/pcm_sink.h"
#include "platform/file_io.h"

namespace recplay {

class AudioWriter : public PcmSink {
public:
    // Called once, before the first sample. False (with *error) when this kind cannot hold a
    // recording of `expectedSamples` samples; nothing has been written then.
    virtual bool Begin(std::uint64_t expectedSamples, FileError* error) = 0;
    // Called once after the last sample: whatever the encoder still holds and the final headers
    // are handed to the system. False when they did not land.
    virtual bool Finish(FileError* error) = 0;
};

}  // namespace recplay
