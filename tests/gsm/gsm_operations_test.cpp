/*
 * Checks the 16-bit saturating GSM word operations at their boundaries and compares GsmMultR and
 * GsmShr with floor-division formulas over a grid of operands. Each OperationCase names an
 * operation; Apply narrows both operands to 16 bits and calls the matching function. Saturate is
 * the exception: it receives the 32-bit operand unnarrowed, so it can be given values outside the
 * 16-bit range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "decode/gsm/gsm_operations.h"

namespace recplay {
namespace {

// The order must match kNames below, which is indexed by the enumerator's value.
enum class Op { Add, Sub, MultR, Abs, Negate, Shl, Shr, Saturate };

struct OperationCase {
    Op op;
    std::int32_t a;
    std::int32_t b;
    std::int16_t expected;
};

// Lets a failing parameterised case print as a readable call with its expected result.
std::ostream& operator<<(std::ostream& os, const OperationCase& c) {
    static constexpr const char* kNames[] = {"Add", "Sub", "MultR", "Abs", "Negate", "Shl", "Shr", "Saturate"};
    return os << "Gsm" << kNames[static_cast<int>(c.op)] << "(" << c.a << ", " << c.b << ") == " << c.expected;
}

std::int16_t Apply(const OperationCase& c) {
    const auto a = static_cast<std::int16_t>(c.a);
    const auto b = static_cast<std::int16_t>(c.b);
    switch (c.op) {
        case Op::Add: return GsmAdd(a, b);
        case Op::Sub: return GsmSub(a, b);
        case Op::MultR: return GsmMultR(a, b);
        case Op::Abs: return GsmAbs(a);
        case Op::Negate: return GsmNegate(a);
        case Op::Shl: return GsmShl(a, b);
        case Op::Shr: return GsmShr(a, b);
        case Op::Saturate: return GsmSaturate(c.a);
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

class GsmOperation : public testing::TestWithParam<OperationCase> {};

TEST_P(GsmOperation, GivesTheStandardsResult) {
    EXPECT_EQ(Apply(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, GsmOperation,
    testing::Values(
        OperationCase{Op::Add, 32767, 1, 32767}, OperationCase{Op::Add, -32768, -1, -32768},
        OperationCase{Op::Add, -32768, 32767, -1}, OperationCase{Op::Add, 32767, -32768, -1},
        OperationCase{Op::Sub, 0, -32768, 32767}, OperationCase{Op::Sub, -32768, 1, -32768},
        OperationCase{Op::Sub, 32767, -1, 32767}, OperationCase{Op::Sub, -1, 32767, -32768},
        OperationCase{Op::MultR, -32768, -32768, 32767}, OperationCase{Op::MultR, -32768, 32767, -32767},
        OperationCase{Op::MultR, 32767, 32767, 32766}, OperationCase{Op::MultR, 1, 16384, 1},
        OperationCase{Op::MultR, -1, 16384, 0}, OperationCase{Op::MultR, 3, 16384, 2},
        OperationCase{Op::MultR, -3, 16384, -1}, OperationCase{Op::MultR, 1, 16383, 0},
        OperationCase{Op::MultR, -1, 16385, -1}, OperationCase{Op::MultR, -32768, 1, -1},
        OperationCase{Op::Abs, -32768, 0, 32767}, OperationCase{Op::Abs, -1, 0, 1}, OperationCase{Op::Abs, 5, 0, 5},
        OperationCase{Op::Negate, -32768, 0, 32767}, OperationCase{Op::Negate, 32767, 0, -32767},
        OperationCase{Op::Negate, 0, 0, 0}, OperationCase{Op::Shl, 1, 15, 32767},
        OperationCase{Op::Shl, -1, 15, -32768}, OperationCase{Op::Shl, -32, 10, -32768},
        OperationCase{Op::Shl, 31, 10, 31744}, OperationCase{Op::Shl, 16384, 1, 32767},
        OperationCase{Op::Shl, -32768, 1, -32768}, OperationCase{Op::Shl, 5, 16, 32767},
        OperationCase{Op::Shl, -5, 16, -32768}, OperationCase{Op::Shl, 0, 40, 0}, OperationCase{Op::Shl, 1, -1, 0},
        OperationCase{Op::Shl, 3, -1, 1}, OperationCase{Op::Shl, -3, -1, -2}, OperationCase{Op::Shl, 7, 32767, 32767},
        OperationCase{Op::Shr, 7, 0, 7}, OperationCase{Op::Shr, -3, 1, -2}, OperationCase{Op::Shr, -32768, 14, -2},
        OperationCase{Op::Shr, -32768, 15, -1}, OperationCase{Op::Shr, 32767, 15, 0},
        OperationCase{Op::Shr, 32767, 14, 1}, OperationCase{Op::Shr, -1, 20, -1}, OperationCase{Op::Shr, 12, -2, 48},
        OperationCase{Op::Shr, 1, -15, 32767}, OperationCase{Op::Shr, -1, -15, -32768},
        OperationCase{Op::Shr, -1, 32767, -1}, OperationCase{Op::Saturate, 32768, 0, 32767},
        OperationCase{Op::Saturate, -32769, 0, -32768}, OperationCase{Op::Saturate, -32768, 0, -32768},
        OperationCase{Op::Saturate, 32767, 0, 32767}, OperationCase{Op::Saturate, 2147483647, 0, 32767},
        OperationCase{Op::Saturate, -2147483647 - 1, 0, -32768}));

// The unsigned-offset forms of mult_r and the right shift against the plain arithmetic definition,
// over operand grids that include every sign combination and both extremes.
TEST(GsmOperations, MultRAndShrAgreeWithFloorDivisionEverywhere) {
    // Rounds toward minus infinity for a positive divisor, like an arithmetic right shift:
    // floorDiv(-3, 2) is -((3 + 1) / 2) = -2.
    auto floorDiv = [](std::int64_t x, std::int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
    for (std::int32_t a = -32768; a <= 32767; a += 127) {
        for (std::int32_t b : {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32767}) {
            const std::int64_t exact = floorDiv(std::int64_t{a} * b + 16384, 32768);
            // Only the top is clamped. The most negative product, -32768 × 32767, gives
            // floor(-32766.5) = -32767, so the result never falls below -32768.
            const std::int64_t expected = exact > 32767 ? 32767 : exact;
            ASSERT_EQ(GsmMultR(static_cast<std::int16_t>(a), static_cast<std::int16_t>(b)), expected) << a << " " << b;
        }
        // Counts up to 16 include a shift past all 16 bits, where the expected result is 0 or -1
        // depending on the sign.
        for (std::int16_t n = 0; n <= 16; ++n) {
            const std::int64_t expected = floorDiv(a, std::int64_t{1} << n);
            ASSERT_EQ(GsmShr(static_cast<std::int16_t>(a), n), expected) << a << " >> " << n;
        }
    }
}

}  // namespace
}  // namespace recplay
