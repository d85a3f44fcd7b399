/*
 * Implements the layout pass's checked 32-bit arithmetic: each function computes its result with a
 * range or overflow check and calls throwOverflow, raising AppError Overflow, instead of returning
 * a wrapped value.
 */
#include "layout/LayoutArithmetic.h"

#include "report/AppError.h"

#include <cmath>
#include <limits>

namespace {
[[noreturn]] void throwOverflow() {
    throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
}
} // namespace

qint32 RoundToLong(double value) {
    if (!std::isfinite(value))
        throwOverflow();
    double rounded = std::floor(value);
    const double fraction = value - rounded;
    // The fraction of a finite double is exact, so the tie test is exact too.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0))
        rounded += 1.0;
    // The range is checked after rounding, so 2147483647.4 rounds to 2147483647 and passes, while
    // 2147483647.5 ties to the even 2147483648 and throws.
    if (rounded < double(std::numeric_limits<qint32>::min()) ||
        rounded > double(std::numeric_limits<qint32>::max()))
        throwOverflow();
    return qint32(rounded);
}

qint32 CheckedSub(qint32 a, qint32 b) {
    qint32 result;
    if (__builtin_sub_overflow(a, b, &result))
        throwOverflow();
    return result;
}

qint32 CheckedMul(qint32 a, qint32 b) {
    qint32 result;
    if (__builtin_mul_overflow(a, b, &result))
        throwOverflow();
    return result;
}
