/*
 * Overwrites the samples of one piece that fall inside redaction spans with silence or a faded 1
 * kHz tone. It works in recording-wide sample numbers, so a span that crosses piece boundaries
 * comes out the same in each piece.
 */
#include "decode/redaction.h"

#include <algorithm>
#include <array>

namespace recplay {

namespace {

// One period of 1 kHz at 8000 samples per second, peak 0.1 of full scale (-20 dBFS): sin(k*pi/4).
constexpr std::array<std::int16_t, 8> kBeep = {0, 2317, 3277, 2317, 0, -2317, -3277, -2317};

}  // namespace

void ApplyRedaction(std::span<std::int16_t> samples, std::uint64_t firstSample, std::span<const SampleSpan> spans,
                    RedactFill fill) {
    const std::uint64_t lastSample = firstSample + samples.size();
    for (const SampleSpan& span : spans) {
        // Each span is clipped to the piece; a span wholly outside it gives from >= to and writes
        // nothing.
        const std::uint64_t from = std::max(span.start, firstSample);
        const std::uint64_t to = std::min(span.end, lastSample);
        for (std::uint64_t at = from; at < to; ++at) {
            std::int16_t value = 0;
            if (fill == RedactFill::Beep) {
                const std::uint64_t k = at - span.start;
                // The distance to the nearer span edge scales the tone linearly: 10 samples in, k
                // = 10 picks kBeep[2] = 3277, and 3277 × 10 / 40 gives 819.
                const std::uint64_t edge = std::min(k, span.end - 1 - at);
                const int tone = kBeep[k % kBeep.size()];
                value = edge >= kRedactFadeSamples ? static_cast<std::int16_t>(tone)
                                                   : static_cast<std::int16_t>(tone * static_cast<int>(edge) /
                                                                               static_cast<int>(kRedactFadeSamples));
            }
            samples[at - firstSample] = value;
        }
    }
}

}  // namespace recplay
