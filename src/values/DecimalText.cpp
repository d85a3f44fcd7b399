/*
 * Rounds a double to a fixed number of decimals using its 15-significant-digit decimal text.
 * to_chars supplies the digits and the exponent, and padding makes the point and every kept
 * position exist. The first dropped digit then decides the rounding, with exact ties settled by
 * HalfRounding, and a carry runs leftwards. The result is split into integer and fraction strings.
 */
#include "values/DecimalText.h"

#include "report/AppError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

bool DecimalDigits::isZero() const {
    auto zero = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c == QLatin1Char('0'); });
    };
    return zero(integer) && zero(fraction);
}

DecimalDigits RoundToDecimals(double value, int decimals, HalfRounding rounding) {
    if (!std::isfinite(value))
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    // Decimals outside 0 to 30 are clamped, so -2 behaves as 0.
    decimals = std::clamp(decimals, 0, 30);

    // 15 significant digits in scientific form: "d.dddddddddddddde+XX".
    char buf[40];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    const std::string_view sci(buf, res.ptr - buf);
    const auto ePos = sci.find('e');
    QString digits;
    digits.reserve(64);
    for (char c : sci.substr(0, ePos))
        if (c != '.')
            digits.append(QLatin1Char(c));
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

    // pointPos digits stand before the decimal point; pad so that at least one
    // does and so that every decimal position exists.
    int pointPos = exponent + 1;
    if (pointPos < 1) {
        // For 0.05 (5.0e-02) pointPos is -1. Two zeros go in front, and the digits read 0 | 0500…
        // with the point after the first digit.
        digits.prepend(QString(1 - pointPos, QLatin1Char('0')));
        pointPos = 1;
    }
    const int keep = pointPos + decimals;
    if (digits.size() < keep + 1)
        digits.append(QString(keep + 1 - digits.size(), QLatin1Char('0')));

    const int cut = digits.at(keep).digitValue();
    bool restNonZero = false;
    for (qsizetype i = keep + 1; i < digits.size() && !restNonZero; ++i)
        restNonZero = digits.at(i) != QLatin1Char('0');
    // A tie means the cut digit is 5 and every later digit is 0. ToEven rounds up only when the
    // last kept digit is odd: to two decimals 0.125 keeps 0.12, while 0.135 becomes 0.14.
    bool up = cut > 5 || (cut == 5 && restNonZero);
    if (cut == 5 && !restNonZero)
        up = rounding == HalfRounding::AwayFromZero || (digits.at(keep - 1).digitValue() % 2 == 1);
    digits.truncate(keep);
    if (up) {
        qsizetype i = keep - 1;
        for (; i >= 0; --i) {
            if (digits.at(i) == QLatin1Char('9')) {
                digits[i] = QLatin1Char('0');
            } else {
                digits[i] = QChar(digits.at(i).unicode() + 1);
                break;
            }
        }
        // A carry out of every position adds a leading 1 and moves the point right: 9.995 to two
        // decimals becomes 10.00.
        if (i < 0) {
            digits.prepend(QLatin1Char('1'));
            ++pointPos;
        }
    }

    DecimalDigits out;
    out.integer = digits.left(pointPos);
    qsizetype lead = 0;
    while (lead < out.integer.size() - 1 && out.integer.at(lead) == QLatin1Char('0'))
        ++lead;
    out.integer.remove(0, lead);
    out.fraction = digits.mid(pointPos);
    // A value that rounds to zero, such as -0.004 to two decimals, is not marked negative.
    out.negative = value < 0 && !out.isZero();
    return out;
}
