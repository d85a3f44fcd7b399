#include "values/UserLocale.h"

#include "values/LocaleSymbols.h"

#include <array>
#include <optional>

namespace {
struct LocaleState {
    QLocale locale;
    QString decimal;
    QString grouping;
    QString shortDate;
    DateOrder order = DateOrder::DayMonthYear;
    std::array<QString, 12> monthAbbreviations;
    std::array<QString, 12> monthNames;
};

DateOrder orderOf(const QString& pattern) {
    const qsizetype d = pattern.indexOf(QLatin1Char('d'));
    const qsizetype m = pattern.indexOf(QLatin1Char('M'));
    const qsizetype y = pattern.indexOf(QLatin1Char('y'));
    if (y >= 0 && (d < 0 || y < d) && (m < 0 || y < m))
        return DateOrder::YearMonthDay;
    if (m >= 0 && d >= 0 && m < d)
        return DateOrder::MonthDayYear;
    return DateOrder::DayMonthYear;
}

// The short date form shown to the operator is always numeric with a
// four-digit year, whatever Qt's own short pattern does with month names or
// two-digit years; field order and separator follow the locale.
QString numericShortDate(const QLocale& locale) {
    // The desks run the Portuguese regional settings, whose short date is
    // dd-MM-yyyy; Qt's pt_PT data says dd/MM/yy.
    if (locale.language() == QLocale::Portuguese && locale.territory() == QLocale::Portugal)
        return QStringLiteral("dd-MM-yyyy");
    const QString qt = locale.dateFormat(QLocale::ShortFormat);
    QChar separator = QLatin1Char('/');
    for (QChar c : qt)
        if (c == QLatin1Char('-') || c == QLatin1Char('/') || c == QLatin1Char('.')) {
            separator = c;
            break;
        }
    // A month written by name becomes a two-digit month, with a two-digit day
    // beside it.
    const bool named = qt.contains(QStringLiteral("MMM"));
    const QString day =
        named || qt.contains(QStringLiteral("dd")) ? QStringLiteral("dd") : QStringLiteral("d");
    const QString month = qt.contains(QStringLiteral("MM")) ? QStringLiteral("MM") : QStringLiteral("M");
    const QString year = QStringLiteral("yyyy");
    switch (orderOf(qt)) {
    case DateOrder::YearMonthDay:
        return year + separator + month + separator + day;
    case DateOrder::MonthDayYear:
        return month + separator + day + separator + year;
    case DateOrder::DayMonthYear:
        break;
    }
    return day + separator + month + separator + year;
}

LocaleState stateFor(const QLocale& locale) {
    LocaleState s;
    s.locale = locale;
    s.decimal = locale.decimalPoint();
    s.grouping = locale.groupSeparator();
    s.shortDate = numericShortDate(locale);
    s.order = orderOf(s.shortDate);
    for (int m = 1; m <= 12; ++m) {
        s.monthAbbreviations[m - 1] = locale.monthName(m, QLocale::ShortFormat);
        s.monthNames[m - 1] = locale.monthName(m, QLocale::LongFormat);
    }
    return s;
}

std::optional<LocaleState>& slot() {
    static std::optional<LocaleState> s;
    return s;
}

LocaleState& state() {
    auto& s = slot();
    if (!s)
        s = stateFor(QLocale::system());
    return *s;
}
} // namespace

QLocale UserLocale() {
    return state().locale;
}
QString UserDecimalSymbol() {
    return state().decimal;
}
QString UserGroupingSymbol() {
    return state().grouping;
}
QString UserShortDateFormat() {
    return state().shortDate;
}
DateOrder UserDateOrder() {
    return state().order;
}
QString UserMonthAbbreviation(int month) {
    return month >= 1 && month <= 12 ? state().monthAbbreviations[month - 1] : QString();
}
QString UserMonthName(int month) {
    return month >= 1 && month <= 12 ? state().monthNames[month - 1] : QString();
}

void setUserLocale(const QLocale& locale) {
    slot() = stateFor(locale);
}

void setUserLocaleSymbols(const QString& decimal, const QString& grouping) {
    LocaleState& s = state();
    s.decimal = decimal;
    s.grouping = grouping;
}

void setUserShortDateFormat(const QString& format) {
    LocaleState& s = state();
    s.shortDate = format;
    s.order = orderOf(format);
}

void resetUserLocale() {
    slot().reset();
}

struct ScopedUserLocale::Saved {
    std::optional<LocaleState> state;
};

ScopedUserLocale::ScopedUserLocale(const QLocale& locale) : m_saved(std::make_unique<Saved>(Saved{slot()})) {
    setUserLocale(locale);
}

ScopedUserLocale::ScopedUserLocale(const QLocale& locale, const QString& decimal, const QString& grouping)
    : ScopedUserLocale(locale) {
    setUserLocaleSymbols(decimal, grouping);
}

ScopedUserLocale::~ScopedUserLocale() {
    slot() = std::move(m_saved->state);
}
