#include "cli/denoise_writer.h"

namespace recplay {

bool DenoisingWriter::Begin(std::uint64_t expectedSamples, FileError* error) {
    // The whole recording is one stretch: nothing before it, so it primes itself with its start.
    denoiser_.Start();
    return inner_.Begin(expectedSamples, error);
}

bool DenoisingWriter::WriteSamples(std::span<const std::int16_t> samples) {
    denoiser_.Write(samples);
    return PassOn();
}

bool DenoisingWriter::Finish(FileError* error) {
    denoiser_.Finish();
    if (!PassOn()) {
        if (error != nullptr)
            *error = inner_.LastError() != nullptr ? *inner_.LastError() : FileError{{}, "write failed"};
        return false;
    }
    return inner_.Finish(error);
}

bool DenoisingWriter::PassOn() {
    while (denoiser_.Ready() > 0) {
        const std::size_t n = denoiser_.Read(buffer_);
        if (!inner_.WriteSamples(std::span<const std::int16_t>(buffer_).first(n)))
            return false;
    }
    return true;
}

}  // namespace recplay
