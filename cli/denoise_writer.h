// --denoise: the player's "Reduce hiss" on the way to any output kind. The samples pass through the
// hiss reduction before the real writer sees them; it gives as many as it takes, in place (sample k
// out is sample k in), so the length the output announced at its start stays true.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decode/audio_writer.h"
#include "player/denoise.h"

namespace recplay {

class DenoisingWriter final : public AudioWriter {
public:
    // Writes through `inner`, which stays the caller's and must outlive this writer.
    explicit DenoisingWriter(AudioWriter& inner) : inner_(inner) {}

    bool Begin(std::uint64_t expectedSamples, FileError* error) override;
    bool WriteSamples(std::span<const std::int16_t> samples) override;
    const FileError* LastError() const override { return inner_.LastError(); }
    // The samples the hiss reduction still holds (up to its first second) go out, then the inner
    // writer finishes.
    bool Finish(FileError* error) override;

private:
    bool PassOn();  // what the denoiser has ready, to the inner writer

    AudioWriter& inner_;
    Denoiser denoiser_;
    std::vector<std::int16_t> buffer_ = std::vector<std::int16_t>(4096);
};

}  // namespace recplay
