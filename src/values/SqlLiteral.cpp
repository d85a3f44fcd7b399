/*
 * Words Values as T-SQL literals. SqlValue picks a helper by literal kind; each helper first takes
 * the value's text through ValueText and treats NULL or a text of spaces as blank. Numbers are
 * read by numberText the way the runtime reads "," and ".", then written by decimalLiteral with
 * "." and no grouping, falling back to float constants beyond 38 digits. Dates become CONVERT
 * expressions built from calendar fields, and texts are trimmed and quoted with apostrophes
 * escaped by Trtf.
 */
#include "values/SqlLiteral.h"

#include "values/DateText.h"
#include "report/ErrorReport.h"
#include "values/LocaleSymbols.h"
#include "values/NumberText.h"
#include "values/UserLocale.h"
#include "values/ValueConversion.h"
#include "values/ValueErrors.h"
#include "values/ValueText.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <optional>

QString trimSpaces(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

namespace {
// SQL Server's decimal constants hold at most 38 digits; longer ones are
// written as float constants.
constexpr int kMaxDecimalDigits = 38;

bool isBlank(const Value& value, const QString& text) {
    return value.isNull() || trimSpaces(text).isEmpty();
}

// The number IsNumberText accepts, read from the text it rewrote.
std::optional<ParsedNumber> numberText(const QString& valueText) {
    // Asked at each call: a number is rare in a statement, and the desk's
    // symbols are then the ones in force now.
    const QString grouping = ThousandsSeparator();
    const QString decimal = DecimalSeparator();

    // With both symbols the text counts as grouped and the locale's grouping symbol is dropped;
    // with one, it becomes the decimal symbol. Under a "," decimal and "." grouping, "1.234,5"
    // gives 1234.5 but "1.234" gives 1.234.
    const bool comma = valueText.contains(QLatin1Char(','));
    const bool point = valueText.contains(QLatin1Char('.'));
    QString text = valueText;
    if (comma && point) {
        if (!grouping.isEmpty())
            text.remove(grouping);
    } else if (comma || point) {
        text.replace(QLatin1Char('.'), decimal);
        text.replace(QLatin1Char(','), decimal);
    }
    return ParseNumberText(text);
}

QString floatLiteral(double number) {
    // Below the normal double range SQL Server's float constants end; such a
    // number is zero for every purpose of the station.
    if (std::fabs(number) < DBL_MIN)
        return QStringLiteral("0");
    // Shortest round-trip fixed text: 1e20 has 21 integer digits and stays fixed, 1e40 has 41 and
    // goes to the E form.
    const QString fixed = QString::number(number, 'f', QLocale::FloatingPointShortest);
    // QString::number writes "." and no grouping whatever the locale, so the parser is told
    // exactly that.
    const ParsedNumber parts = *ParseNumberText(fixed, u".", u"");
    qsizetype lead = 0;
    while (lead < parts.integerDigits.size() && parts.integerDigits.at(lead) == QLatin1Char('0'))
        ++lead;
    // Leading integer zeros are not counted but every fraction digit is: "0.001" counts 3.
    if (parts.integerDigits.size() - lead + parts.fractionDigits.size() <= kMaxDecimalDigits)
        return fixed;
    return QString::number(number, 'E', QLocale::FloatingPointShortest);
}

QString decimalLiteral(const ParsedNumber& p) {
    // A text with an exponent is written from its double value, not from its digits.
    if (p.hasExponent)
        return floatLiteral(p.value);
    QString integer = p.integerDigits;
    qsizetype lead = 0;
    while (lead < integer.size() && integer.at(lead) == QLatin1Char('0'))
        ++lead;
    integer.remove(0, lead);
    QString fraction = p.fractionDigits;
    // Zeros that add nothing are dropped: "007.500" becomes "7.5".
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    // Beyond 38 significant digits the double value is written instead, with the precision a
    // double has.
    if (integer.size() + fraction.size() > kMaxDecimalDigits)
        return floatLiteral(p.value);
    // All-zero digits give "0" without a sign, so "-0.00" writes 0.
    if (integer.isEmpty() && fraction.isEmpty())
        return QStringLiteral("0");
    QString out = p.negative ? QStringLiteral("-") : QString();
    out += integer.isEmpty() ? QStringLiteral("0") : integer;
    if (!fraction.isEmpty())
        out += QLatin1Char('.') + fraction;
    return out;
}

QString numberLiteral(const Value& value) {
    const QString text = ValueText(value);
    if (isBlank(value, text))
        return QStringLiteral("null");
    if (value.kind() == Value::Kind::Boolean)
        return value.asBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    const auto parsed = numberText(text);
    // Text that does not read as a number becomes null rather than an error.
    if (!parsed)
        return QStringLiteral("null");
    // The minus road checks its range in single precision: a number it
    // cannot hold is an overflow for the caller. The digits written keep
    // full precision.
    if (text.contains(QLatin1Char('-')) && std::fabs(parsed->value) > double(FLT_MAX))
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    // Example: "-1E39" exceeds FLT_MAX and throws; "1E39" passes and, having an exponent, is
    // written as a float constant.
    return decimalLiteral(*parsed);
}

QString dateLiteral(const QDateTime& date, bool withTime) {
    const QDate d = date.date();
    // Built by hand from the calendar fields, year padded to four digits and month and day to two,
    // so the user's date form never reaches the SQL text.
    QString text = QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') +
                   QString::number(d.month()).rightJustified(2, QLatin1Char('0')) + QLatin1Char('-') +
                   QString::number(d.day()).rightJustified(2, QLatin1Char('0'));
    if (withTime)
        text += QLatin1Char(' ') + date.time().toString(QStringLiteral("HH:mm:ss"));
    return QStringLiteral("CONVERT(DATETIME,'") + text + QStringLiteral("',102)");
}

QString dateValueLiteral(const Value& value, bool withTime) {
    const QString text = ValueText(value);
    // After trimming, the text "- - -" also counts as no date.
    if (isBlank(value, text) || trimSpaces(text) == QLatin1String("- - -"))
        return QStringLiteral("null");
    if (const auto date = DateOf(value)) {
        // The sentinel and zero dates stand for no date and are written null.
        if (IsDateSentinel(*date) || IsZeroDate(*date))
            return QStringLiteral("null");
        return dateLiteral(*date, withTime);
    }
    // A text of exactly eight characters is read as two day, two month and four year characters
    // joined with "-"; one that still does not parse falls through to null.
    if (text.size() == 8) {
        const QString dayMonthYear =
            text.mid(0, 2) + QLatin1Char('-') + text.mid(2, 2) + QLatin1Char('-') + text.mid(4, 4);
        if (const auto date = ParseDateText(dayMonthYear))
            return dateLiteral(*date, withTime);
    }
    return QStringLiteral("null");
}

QString quotedText(const Value& value, const QString& whenBlank) {
    const QString text = ValueText(value);
    if (isBlank(value, text))
        return whenBlank;
    QString copy = trimSpaces(text);
    // The trimmed copy is escaped in place by Trtf before quoting.
    return QLatin1Char('\'') + Trtf(copy) + QLatin1Char('\'');
}

QString likePattern(const Value& value) {
    const QString text = ValueText(value);
    if (isBlank(value, text))
        return QStringLiteral("'%%'");
    QString copy = trimSpaces(text);
    // Each inner space becomes "%", so "ab cd" gives '%ab%cd%' and two spaces give two "%".
    copy.replace(QLatin1Char(' '), QLatin1Char('%'));
    return QStringLiteral("'%") + Trtf(copy) + QStringLiteral("%'");
}
} // namespace

QString SqlValue(const Value& value, int kind) {
    switch (kind) {
    case LiteralKind::Text:
        return quotedText(value, QStringLiteral("null"));
    case LiteralKind::TextNeverNull:
        return quotedText(value, QStringLiteral("''"));
    case LiteralKind::LikePattern:
        return likePattern(value);
    case LiteralKind::Number:
    case LiteralKind::Number7:
        return numberLiteral(value);
    case LiteralKind::Date:
        return dateValueLiteral(value, false);
    case LiteralKind::DateTime:
        return dateValueLiteral(value, true);
    // Unknown kinds give the empty text, not null.
    default:
        return QString();
    }
}

QString Trtf(QString& text) {
    try {
        // The text is copied and reassigned only when it holds an apostrophe: a'b becomes a' +
        // CHAR(39) + 'b, which inside quotes rebuilds the apostrophe.
        if (text.contains(QLatin1Char('\''))) {
            QString escaped = text;
            escaped.replace(QLatin1Char('\''), kApostropheEscape);
            text = escaped;
        }
        return text;
    } catch (const AppError& e) {
        ReportError(ReportLabels::Trtf, QStringLiteral("Trtf"), e);
    } catch (const std::bad_alloc&) {
        ReportError(ReportLabels::Trtf, QStringLiteral("Trtf"), ValueErrNo::OutOfMemory,
                    QStringLiteral("Out of memory"));
    }
    return QString();
}

bool IsNumberText(const Value& value) {
    // Shares numberText with the number literals, so whatever this accepts kinds 2 and 7 write as
    // a number.
    return numberText(ValueText(value)).has_value();
}
