#pragma once

#include <QString>

// Rounding to a fixed number of decimals is done on the decimal digits the
// operator sees (at most 15 significant), not on the binary double: 1.005 is
// shown as 1.005 and therefore rounds to 1.01, as the desk expects.
enum class HalfRounding { AwayFromZero, ToEven };

struct DecimalDigits {
    bool negative = false;
    QString integer;  // no leading zeros; "0" when the integer part is zero
    QString fraction; // exactly the requested number of decimals

    bool isZero() const;
};

// Throws AppError(Overflow) for a value that is not finite.
DecimalDigits RoundToDecimals(double value, int decimals, HalfRounding rounding);
