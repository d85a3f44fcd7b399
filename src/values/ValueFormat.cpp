/*
 * Renders a value through a format string. FormatValue picks a number or a date reading of the
 * value, converts between the two through serial numbers when the format asks for the other kind,
 * and passes it to formatNumber or formatDate. formatNumber splits the format on ';', reads each
 * section's literal prefix, digit pattern and literal suffix with parseSection, rounds with
 * RoundToDecimals and lays out the digits with digitsFor. formatDate walks the format in runs of
 * one repeated letter and remembers whether the last date letter was an hour, so that m can mean
 * minutes.
 */
#include "values/ValueFormat.h"

#include "values/DateText.h"
#include "values/DecimalText.h"
#include "values/NumberText.h"
#include "values/UserLocale.h"
#include "values/ValueConversion.h"
#include "values/ValueText.h"

#include <cmath>

namespace {
bool isDigitPlace(QChar c) {
    return c == QLatin1Char('#') || c == QLatin1Char('0');
}

// Any digit place makes the format a number format, even if it also holds date letters; otherwise
// one date letter is enough. So "dd/mm/yyyy" is a date format, while "0.00", "#0 d" and "abc" all
// format as numbers.
bool isDateFormat(const QString& format) {
    bool dateLetter = false;
    for (QChar c : format) {
        if (isDigitPlace(c))
            return false;
        switch (c.toLower().unicode()) {
        case 'd':
        case 'm':
        case 'y':
        case 'h':
        case 'n':
        case 's':
            dateLetter = true;
            break;
        default:
            break;
        }
    }
    return dateLetter;
}

// The pieces of one ';' section: the literal text around the digit pattern and the counts of its
// places.
struct NumberSection {
    QString prefix;
    QString suffix;
    bool grouping = false;
    bool percent = false;
    int minIntegerDigits = 0;
    int minDecimals = 0;
    int maxDecimals = 0;
};

NumberSection parseSection(const QString& section) {
    NumberSection out;
    qsizetype start = 0;
    // The prefix ends at the first digit place, or at a '.' directly followed by one, so ".00"
    // starts its pattern at the point.
    while (start < section.size() && !isDigitPlace(section.at(start)) &&
           !(section.at(start) == QLatin1Char('.') && start + 1 < section.size() &&
             isDigitPlace(section.at(start + 1))))
        ++start;
    qsizetype end = start;
    bool inDecimals = false;
    // For "#,##0.00%" this gives grouping on, minIntegerDigits 1, maxDecimals and minDecimals 2,
    // and suffix "%". A second '.', a ',' among the decimals or any other character ends the
    // pattern, and the rest becomes the suffix.
    for (; end < section.size(); ++end) {
        const QChar c = section.at(end);
        if (c == QLatin1Char('.') && !inDecimals) {
            inDecimals = true;
        } else if (c == QLatin1Char(',') && !inDecimals) {
            out.grouping = true;
        } else if (isDigitPlace(c)) {
            if (inDecimals) {
                ++out.maxDecimals;
                out.minDecimals += c == QLatin1Char('0') ? 1 : 0;
            } else {
                out.minIntegerDigits += c == QLatin1Char('0') ? 1 : 0;
            }
        } else {
            break;
        }
    }
    out.prefix = section.left(start);
    out.suffix = section.mid(end);
    // A '%' anywhere in the literals turns on scaling by 100, and the '%' is still printed as
    // literal text.
    out.percent = out.prefix.contains(QLatin1Char('%')) || out.suffix.contains(QLatin1Char('%'));
    return out;
}

QString digitsFor(const DecimalDigits& d, const NumberSection& sec) {
    // An integer part of "0" counts as no digits unless a '0' place forces one back. So "#.00"
    // writes 0.5 as the decimal symbol followed by "50".
    QString integer = d.integer == QLatin1String("0") ? QString() : d.integer;
    if (integer.size() < sec.minIntegerDigits)
        integer.prepend(QString(sec.minIntegerDigits - integer.size(), QLatin1Char('0')));
    if (sec.grouping && integer.size() > 3) {
        const QString group = UserGroupingSymbol();
        // Inserting from the right keeps the earlier positions valid. For 1234567, separators go
        // before positions 4 and then 1, giving 1,234,567 in the user's grouping symbol.
        for (qsizetype pos = integer.size() - 3; pos > 0; pos -= 3)
            integer.insert(pos, group);
    }
    QString fraction = d.fraction;
    // Trailing zeros beyond the forced decimals are dropped. The decimal symbol appears only when
    // a fraction digit is left.
    while (fraction.size() > sec.minDecimals && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (!fraction.isEmpty())
        integer += UserDecimalSymbol() + fraction;
    return integer;
}

QString formatNumber(double number, const QString& format) {
    const QStringList sections = format.split(QLatin1Char(';'));
    // With a negative section the number is negated, because that section writes its own sign.
    // Sections after the second are never read.
    if (number < 0 && sections.size() > 1) {
        const NumberSection neg = parseSection(sections.at(1));
        const DecimalDigits d = RoundToDecimals(neg.percent ? -number * 100 : -number, neg.maxDecimals,
                                                HalfRounding::AwayFromZero);
        if (!d.isZero())
            return neg.prefix + digitsFor(d, neg) + neg.suffix;
        // A negative that rounds to zero in its own section falls through to the first section as
        // 0, with no minus sign.
        number = 0; // shown as the zero it rounds to
    }
    const NumberSection pos = parseSection(sections.at(0));
    const DecimalDigits d =
        RoundToDecimals(pos.percent ? number * 100 : number, pos.maxDecimals, HalfRounding::AwayFromZero);
    // Only this path adds '-', taken from the sign that RoundToDecimals reports.
    return (d.negative ? QStringLiteral("-") : QString()) + pos.prefix + digitsFor(d, pos) + pos.suffix;
}

QString twoDigits(int n) {
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// The next date letter after position i, skipping literal characters.
QChar nextLetter(const QString& format, qsizetype i) {
    for (; i < format.size(); ++i) {
        const QChar c = format.at(i).toLower();
        if (c == QLatin1Char('d') || c == QLatin1Char('m') || c == QLatin1Char('y') ||
            c == QLatin1Char('h') || c == QLatin1Char('n') || c == QLatin1Char('s'))
            return c;
    }
    return QChar();
}

QString formatDate(const QDateTime& dt, const QString& format) {
    const QDate date = dt.date();
    const QTime time = dt.time();
    QString out;
    bool afterHour = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i).toLower();
        qsizetype run = 1;
        // Runs ignore case, so "dD" is one two-letter run.
        while (i + run < format.size() && format.at(i + run).toLower() == c)
            ++run;
        const bool pair = run >= 2;
        switch (c.unicode()) {
        case 'd':
            out += pair ? twoDigits(date.day()) : QString::number(date.day());
            break;
        case 'm':
            // m or mm means minutes after an h run, even with literals in between, or when the
            // next date letter is s. So "hh:mm" and "mm:ss" show minutes while "dd/mm" shows the
            // month. Three or more m always give month names.
            if (run <= 2 && (afterHour || nextLetter(format, i + run) == QLatin1Char('s')))
                out += pair ? twoDigits(time.minute()) : QString::number(time.minute());
            else if (run == 3)
                out += UserMonthAbbreviation(date.month());
            else if (run >= 4)
                out += UserMonthName(date.month());
            else
                out += pair ? twoDigits(date.month()) : QString::number(date.month());
            break;
        case 'y':
            // One or two y give the last two digits of the year and three or more give four, so
            // year 307 shows as "07" or "0307".
            out += run >= 3 ? QString::number(date.year()).rightJustified(4, QLatin1Char('0'))
                            : twoDigits(date.year() % 100);
            break;
        case 'h':
            out += pair ? twoDigits(time.hour()) : QString::number(time.hour());
            break;
        case 'n':
            out += pair ? twoDigits(time.minute()) : QString::number(time.minute());
            break;
        case 's':
            out += pair ? twoDigits(time.second()) : QString::number(time.second());
            break;
        default:
            // Any other run of characters is copied with its original case.
            out += format.mid(i, run);
            break;
        }
        // Literals leave the flag as it was; every other date letter clears it.
        if (c == QLatin1Char('h'))
            afterHour = true;
        else if (c == QLatin1Char('d') || c == QLatin1Char('m') || c == QLatin1Char('y') ||
                 c == QLatin1Char('n') || c == QLatin1Char('s'))
            afterHour = false;
        i += run;
    }
    return out;
}
} // namespace

QString FormatValue(const Value& value, const QString& format) {
    if (value.isNull())
        return QString();
    if (format.isEmpty())
        return ValueText(value);

    std::optional<double> number;
    std::optional<QDateTime> date;
    // A Date value is never read as a number, and a Date outside the allowed years ends up with
    // neither reading.
    if (value.kind() == Value::Kind::Date) {
        date = DateOf(value);
    } else {
        number = NumberOf(value);
        // A text tries the number reading first. So "1" formats as a number, and under a date
        // format it becomes a serial date.
        if (!number && value.kind() == Value::Kind::Text)
            date = DateOf(value);
    }
    // A text with neither reading, and a Date outside the allowed years, come back as plain text.
    if (!number && !date)
        return ValueText(value);

    if (isDateFormat(format))
        return formatDate(date ? *date : SerialToDate(*number), format);
    return formatNumber(number ? *number : DateToSerial(*date), format);
}
