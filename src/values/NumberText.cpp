/*
 * Reads and words numbers under the user locale. ParseNumberText scans sign, digits, grouping, the
 * decimal symbol and an exponent into a ParsedNumber, then rebuilds a plain ASCII text and
 * converts it with std::from_chars, so the result does not depend on the C locale. PlainNumberText
 * and SingleNumberText go the other way with "G" formatting and swap "." for the user's decimal
 * symbol.
 */
#include "values/NumberText.h"

#include "values/UserLocale.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The decimal order of magnitude of digits * 10^exponent, used only to tell
// an underflow from an overflow when the conversion gives up.
long long orderOf(const ParsedNumber& p, long long exponent) {
    // Leading integer zeros do not count: "00123" with exponent 2 has 3 digits, so order 3 + 2 =
    // 5.
    qsizetype lead = 0;
    while (lead < p.integerDigits.size() && p.integerDigits.at(lead) == QLatin1Char('0'))
        ++lead;
    if (lead < p.integerDigits.size())
        return (p.integerDigits.size() - lead) + exponent;
    // With no nonzero integer digit the order is minus the leading fraction zeros: "0.0005" with
    // exponent -400 gives -3 - 400 = -403.
    qsizetype zeros = 0;
    while (zeros < p.fractionDigits.size() && p.fractionDigits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    return -zeros + exponent;
}
} // namespace

std::optional<ParsedNumber> ParseNumberText(QStringView text, QStringView decimal, QStringView grouping) {
    const QStringView s = text.trimmed();
    const qsizetype n = s.size();
    qsizetype i = 0;
    ParsedNumber p;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        p.negative = s[i] == QLatin1Char('-');
        ++i;
    }
    bool inFraction = false;
    while (i < n) {
        const QChar c = s[i];
        if (isDigit(c)) {
            (inFraction ? p.fractionDigits : p.integerDigits).append(c);
            ++i;
        } else if (!inFraction && !decimal.isEmpty() && s.mid(i).startsWith(decimal)) {
            inFraction = true;
            i += decimal.size();
        } else if (!inFraction && !grouping.isEmpty() && !p.integerDigits.isEmpty() &&
                   s.mid(i).startsWith(grouping)) {
            i += grouping.size();
        } else {
            break;
        }
    }
    // A bare sign or a lone decimal symbol yields no digits and is not a number.
    if (p.integerDigits.isEmpty() && p.fractionDigits.isEmpty())
        return std::nullopt;

    std::string ascii;
    ascii.reserve(p.integerDigits.size() + p.fractionDigits.size() + 24);
    if (p.negative)
        ascii += '-';
    // An empty integer part is written as 0, so ",5" becomes "0.5" for from_chars.
    ascii += p.integerDigits.isEmpty() ? std::string("0") : p.integerDigits.toStdString();
    if (!p.fractionDigits.isEmpty())
        ascii += '.' + p.fractionDigits.toStdString();

    long long exponent = 0;
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        bool negativeExponent = false;
        if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))) {
            negativeExponent = s[j] == QLatin1Char('-');
            ++j;
        }
        const qsizetype firstDigit = j;
        while (j < n && isDigit(s[j])) {
            // Saturate: an exponent this long is out of range either way.
            if (exponent < 1000000000)
                exponent = exponent * 10 + s[j].digitValue();
            ++j;
        }
        // An "E" with no digits after it makes the whole text fail.
        if (j == firstDigit)
            return std::nullopt;
        if (negativeExponent)
            exponent = -exponent;
        p.hasExponent = true;
        ascii += 'e' + std::to_string(exponent);
        i = j;
    }
    if (i != n)
        return std::nullopt;

    double value = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // from_chars reports out of range both for too large and too small; orderOf separates them:
    // "1e400" has order 401 and is rejected, "1e-400" has order -399 and reads as a signed zero.
    if (res.ec == std::errc::result_out_of_range) {
        if (orderOf(p, exponent) >= 0)
            return std::nullopt; // beyond the double range: not a number
        value = p.negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    p.value = value;
    return p;
}

std::optional<ParsedNumber> ParseNumberText(QStringView text) {
    return ParseNumberText(text, UserDecimalSymbol(), UserGroupingSymbol());
}

QString PlainNumberText(double value) {
    // Zero, negative zero included, is written "0".
    if (value == 0)
        return QStringLiteral("0");
    QString s = QString::number(value, 'G', 15);
    s.replace(QLatin1Char('.'), UserDecimalSymbol());
    return s;
}

QString SingleNumberText(float value) {
    if (value == 0)
        return QStringLiteral("0");
    // Widened to double only for QString::number; the 7-digit limit keeps the float's own
    // precision.
    QString s = QString::number(double(value), 'G', 7);
    s.replace(QLatin1Char('.'), UserDecimalSymbol());
    return s;
}

double RoundHalfEven(double value) {
    // Decides on the distance above the floor: 2.5 has floor 2, even, giving 2; 3.5 gives 4; -2.5
    // has floor -3, odd, giving -2.
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5)
        return floor + 1;
    if (diff < 0.5)
        return floor;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}
