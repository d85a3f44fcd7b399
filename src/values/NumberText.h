#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// A number read from text the way the user locale reads it: blanks around, an
// optional sign, digits with grouping symbols anywhere after the first digit,
// the decimal symbol, an optional exponent ("E", sign, digits). Nothing else:
// no currency, no parentheses, no hexadecimal.
struct ParsedNumber {
    bool negative = false;
    QString integerDigits;  // as written, grouping removed
    QString fractionDigits; // as written
    bool hasExponent = false;
    double value = 0; // finite; a value too small for a double reads as 0
};

std::optional<ParsedNumber> ParseNumberText(QStringView text, QStringView decimal, QStringView grouping);
// Under the user locale's symbols.
std::optional<ParsedNumber> ParseNumberText(QStringView text);

// The runtime's own text of a double: plain form, at most 15 significant
// digits, the user's decimal symbol, no grouping, exponent form ("1E+15",
// "1E-05") where the plain form would need it.
QString PlainNumberText(double value);
// The same for single precision, at most 7 significant digits.
QString SingleNumberText(float value);

// Halves go to the even neighbour, as the runtime's whole-number conversions do.
double RoundHalfEven(double value);
