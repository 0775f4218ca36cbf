// How durations are written for people, in one place for recconv and the window: a clock ("1:05",
// "1:02:03") and seconds with three decimals ("1.250").
#pragma once

#include <cstdint>
#include <string>

namespace recplay {

// "M:SS", or "H:MM:SS" when `withHours` (or when it is an hour or more).
std::string ClockText(std::uint64_t wholeSeconds, bool withHours = false);

// The duration of `samples` at the recordings' 8000 per second, in seconds with three decimals.
std::string SecondsText(std::uint64_t samples);

}  // namespace recplay
