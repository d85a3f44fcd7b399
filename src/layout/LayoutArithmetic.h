#pragma once

#include <QtGlobal>

// Whole-number arithmetic of the layout pass. Shares and offsets are 32-bit
// signed values; a result that does not fit raises AppError(ErrNo::Overflow)
// instead of wrapping, so a runaway window size can never move a control by a
// garbage amount.

// Rounds to the nearest 32-bit integer, halves to the even neighbour
// (2.5 -> 2, 3.5 -> 4, -2.5 -> -2). NaN, infinities and values whose rounded
// result is outside the 32-bit range raise Overflow.
qint32 RoundToLong(double value);

qint32 CheckedSub(qint32 a, qint32 b);
qint32 CheckedMul(qint32 a, qint32 b);
