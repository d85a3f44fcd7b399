/*
 * Reads a Value as a double, a date, a 32-bit whole number or a float, choosing by its kind.
 * NumberOf and DateOf return nothing when a value has no such reading, and the two Reads functions
 * only test whether that reading is present. ToWholeNumber builds on both readings and turns each
 * failed one into the matching AppError.
 */
#include "values/ValueConversion.h"

#include "report/AppError.h"
#include "values/DateText.h"
#include "values/NumberText.h"

#include <cfloat>
#include <cmath>
#include <limits>

std::optional<double> NumberOf(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Number:
        // An infinite or NaN number has no reading, so ToWholeNumber can report it as Overflow
        // rather than as a type mismatch.
        if (!std::isfinite(value.asNumber()))
            return std::nullopt;
        return value.asNumber();
    case Value::Kind::Integer:
        return double(value.asInteger());
    case Value::Kind::Boolean:
        // True reads as -1, with all bits set, and false as 0.
        return value.asBoolean() ? -1.0 : 0.0;
    case Value::Kind::Text:
        if (const auto p = ParseNumberText(value.asText()))
            return p->value;
        return std::nullopt;
    case Value::Kind::Null:
    case Value::Kind::Date:
        break;
    }
    return std::nullopt;
}

bool ReadsAsNumber(const Value& value) {
    return NumberOf(value).has_value();
}

std::optional<QDateTime> DateOf(const Value& value) {
    if (value.kind() == Value::Kind::Date) {
        const QDateTime& d = value.asDate();
        // A date outside kFirstDateYear..kLastDateYear is treated like an invalid one and gives no
        // reading.
        if (!d.isValid() || d.date().year() < kFirstDateYear || d.date().year() > kLastDateYear)
            return std::nullopt;
        return d;
    }
    if (value.kind() == Value::Kind::Text)
        return ParseDateText(value.asText());
    return std::nullopt;
}

bool ReadsAsDate(const Value& value) {
    return DateOf(value).has_value();
}

qint32 ToWholeNumber(const Value& value) {
    if (value.kind() == Value::Kind::Integer) {
        const qint64 n = value.asInteger();
        // The range is checked in 64 bits before narrowing, so 2147483648 raises Overflow instead
        // of wrapping.
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
        return qint32(n);
    }
    double number = 0;
    if (value.isNull()) {
        throw AppError(ValueErrNo::InvalidUseOfNull, QStringLiteral("Invalid use of Null"));
    } else if (const auto date = DateOf(value); value.kind() == Value::Kind::Date && date) {
        // Only a Date value converts through its serial number. A text that reads as a date but
        // not as a number ends in Type mismatch.
        number = DateToSerial(*date);
    } else if (const auto n = NumberOf(value)) {
        number = *n;
    } else if (value.kind() == Value::Kind::Number) {
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow")); // not finite
    } else {
        throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
    }
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The range check runs on the
    // rounded value.
    const double rounded = RoundHalfEven(number);
    if (rounded < double(std::numeric_limits<qint32>::min()) ||
        rounded > double(std::numeric_limits<qint32>::max()))
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    return qint32(rounded);
}

float ToSingle(double value) {
    // Magnitudes above FLT_MAX and non-finite values fail here instead of becoming infinity in the
    // cast.
    if (!std::isfinite(value) || std::fabs(value) > double(FLT_MAX))
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    return float(value);
}
