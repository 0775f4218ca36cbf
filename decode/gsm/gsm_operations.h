// GSM 06.10 section 5.1: the basic arithmetic of the fixed-point decoder. Words are signed 16-bit;
// every intermediate is formed in 32 bits from the full words and then saturated back, silently.
//
// These sit in the innermost loops (the lattice filter makes four calls per stage), so they are
// branchless where it matters, and right shifts of values that may be negative go through an
// unsigned offset instead of shifting the negative value itself.
#pragma once

#include <algorithm>
#include <cstdint>

namespace recplay {

constexpr std::int16_t GsmSaturate(std::int32_t x) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(x, -32768, 32767));
}

constexpr std::int16_t GsmAdd(std::int16_t a, std::int16_t b) {
    return GsmSaturate(std::int32_t{a} + std::int32_t{b});
}

constexpr std::int16_t GsmSub(std::int16_t a, std::int16_t b) {
    return GsmSaturate(std::int32_t{a} - std::int32_t{b});
}

// The standard's mult_r: a * b / 32768 rounded half up. floor((a*b + 16384) / 32768) is taken on
// a*b + 16384 + 2^30, which lies within 0..2^31 + 16384 and so fits an unsigned word; the offset
// 2^30 comes back out as 2^15 after the shift.
constexpr std::int16_t GsmMultR(std::int16_t a, std::int16_t b) {
    const std::uint32_t biased =
        static_cast<std::uint32_t>(std::int32_t{a} * std::int32_t{b}) + (std::uint32_t{1} << 30) + 16384u;
    return GsmSaturate(static_cast<std::int32_t>(biased >> 15) - 32768);
}

constexpr std::int16_t GsmAbs(std::int16_t a) {
    return GsmSaturate(a < 0 ? -std::int32_t{a} : std::int32_t{a});
}

// The standard's sub(0, a).
constexpr std::int16_t GsmNegate(std::int16_t a) {
    return GsmSaturate(-std::int32_t{a});
}

namespace gsm_detail {

// a * 2^n saturated, n >= 0. Beyond 15 every non-zero word saturates, and a * 2^15 still fits.
constexpr std::int16_t ShiftLeft(std::int16_t a, std::int32_t n) {
    if (n > 15)
        return a == 0 ? std::int16_t{0} : (a < 0 ? std::int16_t{-32768} : std::int16_t{32767});
    return GsmSaturate(std::int32_t{a} * (std::int32_t{1} << n));
}

// floor(a / 2^n), n >= 0: a + 32768 is never negative, and 32768 / 2^n is exact for n <= 15.
constexpr std::int16_t ShiftRight(std::int16_t a, std::int32_t n) {
    if (n > 15)
        n = 15;
    const auto biased = static_cast<std::uint32_t>(std::int32_t{a} + 32768);
    return static_cast<std::int16_t>(static_cast<std::int32_t>(biased >> n) - (std::int32_t{32768} >> n));
}

}  // namespace gsm_detail

// Counts are negated in 32 bits, so even -32768 has a defined result: a shift the other way by
// 32768 places (sign or saturation).
constexpr std::int16_t GsmShl(std::int16_t a, std::int16_t n) {
    return n < 0 ? gsm_detail::ShiftRight(a, -std::int32_t{n}) : gsm_detail::ShiftLeft(a, n);
}

constexpr std::int16_t GsmShr(std::int16_t a, std::int16_t n) {
    return n < 0 ? gsm_detail::ShiftLeft(a, -std::int32_t{n}) : gsm_detail::ShiftRight(a, n);
}

// The boundaries, checked where the operations are defined.
static_assert(GsmSaturate(32768) == 32767 && GsmSaturate(-32769) == -32768 && GsmSaturate(-32768) == -32768);
static_assert(GsmAdd(32767, 1) == 32767 && GsmAdd(-32768, -1) == -32768 && GsmAdd(-32768, 32767) == -1);
static_assert(GsmSub(0, -32768) == 32767 && GsmSub(-32768, 1) == -32768 && GsmSub(32767, -1) == 32767);
static_assert(GsmMultR(-32768, -32768) == 32767 && GsmMultR(-32768, 32767) == -32767);
static_assert(GsmMultR(32767, 32767) == 32766 && GsmMultR(-32768, 1) == -1 && GsmMultR(0, -32768) == 0);
static_assert(GsmMultR(1, 16384) == 1 && GsmMultR(-1, 16384) == 0 && GsmMultR(-3, 16384) == -1);
static_assert(GsmAbs(-32768) == 32767 && GsmAbs(-1) == 1 && GsmAbs(32767) == 32767);
static_assert(GsmNegate(-32768) == 32767 && GsmNegate(32767) == -32767 && GsmNegate(0) == 0);
static_assert(GsmShl(1, 15) == 32767 && GsmShl(-1, 15) == -32768 && GsmShl(0, 40) == 0);
static_assert(GsmShl(16384, 1) == 32767 && GsmShl(-32768, 1) == -32768 && GsmShl(-3, -1) == -2);
static_assert(GsmShr(-32768, 14) == -2 && GsmShr(-32768, 15) == -1 && GsmShr(32767, 15) == 0);
static_assert(GsmShr(-1, 20) == -1 && GsmShr(1, -15) == 32767 && GsmShr(-1, -15) == -32768);
static_assert(GsmShl(5, -32768) == 0 && GsmShl(-5, -32768) == -1 && GsmShr(5, -32768) == 32767);

}  // namespace recplay
