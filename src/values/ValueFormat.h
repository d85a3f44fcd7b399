#pragma once

#include "values/Value.h"

#include <QString>

// The runtime's Format for the formats the station uses, under the user
// locale's symbols and month names.
//
// Number formats: up to two sections split by ";" (zero and positive, then
// negative; the negative section writes its own sign, a single section gets
// "-" in front). In a section, "#" and "0" are digit places ("0" forced), ","
// among the integer places groups by three, "." marks the decimals, "%"
// multiplies by 100; other characters are literal. Rounding takes halves away
// from zero on the digits shown by the runtime (at most 15 significant).
//
// Date formats (any of d m y h n s, case ignored, and no digit places): d dd,
// m mm (minutes right after an hour or right before seconds), mmm (the
// locale's abbreviated month), mmmm, yy yyyy, h hh (24-hour), n nn, s ss.
//
// A text is formatted as the number or date it reads as and is returned as it
// stands otherwise; a number under a date format is a serial date and a date
// under a number format its serial number. NULL gives the empty text and an
// empty format the value's text. A serial date outside the years 100-9999
// raises AppError(Overflow).
QString FormatValue(const Value& value, const QString& format);
