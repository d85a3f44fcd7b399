/*
 * Converts between text, calendar date-times and day serial numbers. ParseDateText splits the
 * trimmed text at its first blank into a date part and a time part. digitGroups checks each part
 * before parseDate or parseTime builds the value. DateToSerial and SerialToDate count days from
 * ZeroDate, and every result is built through CivilDateTime.
 */
#include "values/DateText.h"

#include "values/Value.h"

#include "report/AppError.h"

#include <cmath>

namespace {
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isDateSeparator(QChar c) {
    return c == QLatin1Char('-') || c == QLatin1Char('/') || c == QLatin1Char('.');
}

// Splits "g1 sep g2 sep ..." into digit groups of at most maxDigits each;
// false when anything else appears.
bool digitGroups(QStringView s, bool (*isSeparator)(QChar), QList<QStringView>& out) {
    qsizetype start = 0;
    // Runs one step past the end so that the last group is closed like the others. An empty group,
    // from a leading, trailing or doubled separator, fails: "1//2" is refused.
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || isSeparator(s[i])) {
            const QStringView g = s.mid(start, i - start);
            if (g.isEmpty() || g.size() > 4)
                return false;
            out.append(g);
            start = i + 1;
        } else if (!isDigit(s[i])) {
            return false;
        }
    }
    return true;
}

bool isColon(QChar c) {
    return c == QLatin1Char(':');
}

std::optional<QDate> parseDate(QStringView s, DateOrder order) {
    QList<QStringView> g;
    if (!digitGroups(s, isDateSeparator, g) || g.size() != 3)
        return std::nullopt;
    QStringView y, m, d;
    // A first group of three or four digits forces year-month-day whatever the order: "2024-3-5"
    // reads 2024-03-05 even in day-month-year order.
    if (g[0].size() > 2 || order == DateOrder::YearMonthDay) {
        y = g[0], m = g[1], d = g[2];
    } else if (order == DateOrder::MonthDayYear) {
        m = g[0], d = g[1], y = g[2];
    } else {
        d = g[0], m = g[1], y = g[2];
    }
    // Only the year may run past two digits, so "12-123-2024" is refused.
    if (m.size() > 2 || d.size() > 2)
        return std::nullopt;
    int year = y.toInt();
    // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930. A three-digit "099" stays
    // 99 and fails the year range.
    if (y.size() <= 2)
        year += year < 30 ? 2000 : 1900;
    if (year < kFirstDateYear || year > kLastDateYear)
        return std::nullopt;
    const QDate date(year, m.toInt(), d.toInt());
    // QDate refuses impossible days, so "31-02-2024" yields nothing rather than rolling over into
    // March.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QTime> parseTime(QStringView s) {
    QList<QStringView> g;
    if (!digitGroups(s, isColon, g) || g.size() < 2 || g.size() > 3)
        return std::nullopt;
    for (const QStringView& part : g)
        if (part.size() > 2)
            return std::nullopt;
    const QTime time(g[0].toInt(), g[1].toInt(), g.size() == 3 ? g[2].toInt() : 0);
    if (!time.isValid())
        return std::nullopt;
    return time;
}
} // namespace

QDateTime DateSentinel() {
    return CivilDateTime(QDate(1900, 1, 1));
}

QDateTime ZeroDate() {
    return CivilDateTime(QDate(1899, 12, 30));
}

// Compared by calendar fields, so that no time zone or daylight saving rule of
// the machine takes part.
bool IsDateSentinel(const QDateTime& date) {
    return date.date() == QDate(1900, 1, 1) && date.time() == QTime(0, 0);
}

bool IsZeroDate(const QDateTime& date) {
    return date.date() == QDate(1899, 12, 30) && date.time() == QTime(0, 0);
}

std::optional<QDateTime> ParseDateText(QStringView text, DateOrder order) {
    const QStringView s = text.trimmed();
    qsizetype blank = 0;
    while (blank < s.size() && !s[blank].isSpace())
        ++blank;
    const QStringView first = s.left(blank);
    const QStringView rest = s.mid(blank).trimmed();

    if (rest.isEmpty()) {
        // A lone part with a colon is a time placed on the zero date: "6:30" gives 1899-12-30
        // 06:30.
        if (first.contains(QLatin1Char(':'))) {
            const auto time = parseTime(first);
            if (!time)
                return std::nullopt;
            return CivilDateTime(ZeroDate().date(), *time);
        }
        const auto date = parseDate(first, order);
        if (!date)
            return std::nullopt;
        return CivilDateTime(*date);
    }
    // With a second part, both must parse, so a date followed by anything but a time fails the
    // whole text.
    const auto date = parseDate(first, order);
    const auto time = parseTime(rest);
    if (!date || !time)
        return std::nullopt;
    return CivilDateTime(*date, *time);
}

std::optional<QDateTime> ParseDateText(QStringView text) {
    return ParseDateText(text, UserDateOrder());
}

QString DateValueText(const QDateTime& date) {
    if (!date.isValid())
        return QString();
    QString s = date.date().toString(UserShortDateFormat());
    if (date.time() != QTime(0, 0))
        s += QLatin1Char(' ') + date.time().toString(QStringLiteral("HH:mm:ss"));
    return s;
}

double DateToSerial(const QDateTime& date) {
    const double days = double(ZeroDate().date().daysTo(date.date()));
    const double fraction = date.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the zero date the fraction is subtracted: 1899-12-29 06:00 is -1 days and 0.25 of a
    // day, giving -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime SerialToDate(double serial) {
    // 100-01-01 and 9999-12-31 23:59:59 as serial numbers.
    if (!std::isfinite(serial) || serial <= -657435.0 || serial >= 2958466.0)
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    const double days = std::trunc(serial);
    // The fraction is read without its sign and rounded to whole seconds, so -1.25 gives -1 days
    // and 21600 seconds. That is 1899-12-29 06:00 again.
    qint64 seconds = qint64(std::llround(std::fabs(serial - days) * 86400.0));
    QDate date = ZeroDate().date().addDays(qint64(days));
    // A fraction within half a second of a whole day rounds to 86400. It carries into the next
    // date, so 0.999999999 gives 1899-12-31 00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        date = date.addDays(1); // the fraction counts forward on either side of zero
    }
    const QDateTime out = CivilDateTime(date, QTime(0, 0).addSecs(int(seconds)));
    if (date.year() < kFirstDateYear || date.year() > kLastDateYear)
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    return out;
}
