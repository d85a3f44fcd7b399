#pragma once

#include "values/Value.h"
#include "values/ValueErrors.h"

#include <QDateTime>
#include <optional>

// What a value stands for when a number or a date is wanted, as the runtime
// converts variants. A number "reads as a number"; a text reads as one when
// ParseNumberText accepts it under the user locale; a boolean is -1 or 0; a
// date and NULL do not.
std::optional<double> NumberOf(const Value& value);
bool ReadsAsNumber(const Value& value);

// A date value (years 100 to 9999), or a text that ParseDateText accepts.
std::optional<QDateTime> DateOf(const Value& value);
bool ReadsAsDate(const Value& value);

// The 32-bit whole number of a value, halves to the even neighbour. A text
// that is no number raises AppError(TypeMismatch), a value outside the range
// AppError(Overflow), NULL AppError(InvalidUseOfNull). A date converts through
// its serial number.
qint32 ToWholeNumber(const Value& value);

// Single precision; beyond its range AppError(Overflow).
float ToSingle(double value);
