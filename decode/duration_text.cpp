/*
 * Formats durations as text for people: a clock and a seconds count with three decimals.
 */
#include "decode/duration_text.h"

#include <cstdio>

#include "decode/wav.h"

namespace recplay {

std::string ClockText(std::uint64_t wholeSeconds, bool withHours) {
    const auto s = static_cast<unsigned long long>(wholeSeconds);
    char text[40];
    // An hour or more forces the hours field: 3723 s gives "1:02:03", while 65 s gives "1:05".
    if (withHours || s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

std::string SecondsText(std::uint64_t samples) {
    char seconds[32];
    // The division is done in double so the fraction of a second survives.
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(samples) / kSampleRate);
    return seconds;
}

}  // namespace recplay
