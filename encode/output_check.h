// Whether an output already on disk is whole, so that a resumed run may keep it: a crash or a
// power cut can leave a final name holding an empty or a cut-off file.
#pragma once

#include <cstdint>
#include <string>

#include "encode/output_format.h"

namespace recplay {

struct OutputCheck {
    bool whole = false;
    std::string reason;  // when not whole: why, for a person ("empty", "holds 160 of 320 samples")
};

// A WAV file is whole when it is a regular file of exactly the header and `expectedSamples`
// samples, with the header recconv writes for them. A FLAC, Opus or MP3 file is whole when
// libsndfile opens it as that format, mono at 8000 samples per second, its length is
// `expectedSamples`, and its last samples can be decoded.
OutputCheck CheckWholeOutput(const std::string& path, OutputFormat format, std::uint64_t expectedSamples);

}  // namespace recplay
