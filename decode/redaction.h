// What a redacted span sounds like, in one place for every exported copy and for a reviewer who
// must not hear it: a 1 kHz tone at -20 dBFS (or silence), faded in and out inside the span.
#pragma once

#include <cstdint>
#include <span>

namespace recplay {

// Samples [start, end) at 8000 per second.
struct SampleSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

enum class RedactFill {
    Beep,     // a 1 kHz tone at -20 dBFS
    Silence,  // zeros
};

inline constexpr std::uint64_t kRedactFadeSamples = 40;  // 5 ms

// Replaces the samples of `samples` (whose first is the recording's sample `firstSample`) that lie
// in a span of `spans` (sorted, apart): the tone or silence, faded in over the span's first 5 ms
// and out over its last, so that a span begins and ends exactly where it says without a click from
// the tone itself. The tone's phase counts from the span's start, whatever piece it is written in.
void ApplyRedaction(std::span<std::int16_t> samples, std::uint64_t firstSample, std::span<const SampleSpan> spans,
                    RedactFill fill);

}  // namespace recplay
