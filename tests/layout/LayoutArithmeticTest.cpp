/*
 * Checks that RoundToLong rounds halves to the even neighbour into qint32, and raises AppError
 * Overflow for results outside that range, for NaN and for infinity. Also checks that CheckedMul
 * and CheckedSub raise instead of wrapping.
 */
#include "layout/LayoutArithmetic.h"
#include "report/AppError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

// Turns the expected AppError into nullopt after checking its number and text, so that the table
// below can list both results and failures.
std::optional<qint32> roundOrOverflow(double value) {
    try {
        return RoundToLong(value);
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::Overflow);
        EXPECT_EQ(e.description(), QStringLiteral("Overflow"));
        return std::nullopt;
    }
}

TEST(RoundToLong, HalvesGoToTheEvenNeighbourAndTheRangeIsChecked) {
    struct Case {
        double in;
        std::optional<qint32> out;
    };
    // Near the limits, 2147483647.5 rounds to the even 2^31, which is out of range, while
    // -2147483648.5 rounds to -2^31, which still fits.
    const Case cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {-0.5, 0},
        {1.5, 2},
        {2.4999999, 2},
        {2.5000001, 3},
        {-2.5000001, -3},
        {1000.5, 1000},
        {1001.5, 1002},
        {2147483647.4, kMax},
        {2147483646.5, 2147483646},
        {2147483647.5, std::nullopt}, // the even neighbour is 2^31
        {-2147483648.5, kMin},        // the even neighbour is -2^31 itself
        {-2147483649.5, std::nullopt},
        {3e9, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundOrOverflow(c.in), c.out) << "input " << c.in;
}

TEST(CheckedArithmetic, OverflowIsRaisedNotWrapped) {
    EXPECT_EQ(CheckedMul(-150, 3), -450);
    EXPECT_EQ(CheckedMul(kMax, 1), kMax);
    EXPECT_EQ(CheckedMul(kMin, 1), kMin);
    EXPECT_EQ(CheckedSub(kMax, 1), kMax - 1);
    // 2 * 2^30 = 2^31, one past kMax.
    EXPECT_THROW(CheckedMul(2, 1 << 30), AppError);
    // Negating kMin gives 2^31, one past kMax.
    EXPECT_THROW(CheckedMul(kMin, -1), AppError);
    EXPECT_THROW(CheckedSub(kMin, 1), AppError);
}

} // namespace
