#include "values/UserLocale.h"

#include "values/LocaleSymbols.h"

#include <array>
#include <memory>
#include <mutex>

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

// The state is read by every thread that words a value (the window's, the
// desk's, the copy's) and replaced whole: a reader holds the state it took
// for as long as it needs it, and a change never edits one in use.
using SharedState = std::shared_ptr<const LocaleState>;

struct Slot {
    std::mutex mutex;
    SharedState state; // empty: QLocale::system() at the next read
};

Slot& slot() {
    static Slot s;
    return s;
}

SharedState state() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.state)
        s.state = std::make_shared<const LocaleState>(stateFor(QLocale::system()));
    return s.state;
}

// Replaces the state with edit applied to a copy of the current one.
template <class Edit> void change(Edit edit) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    auto next = std::make_shared<LocaleState>(s.state ? *s.state : stateFor(QLocale::system()));
    edit(*next);
    s.state = std::move(next);
}

void put(SharedState st) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    s.state = std::move(st);
}
} // namespace

QLocale UserLocale() {
    return state()->locale;
}
QString UserDecimalSymbol() {
    return state()->decimal;
}
QString UserGroupingSymbol() {
    return state()->grouping;
}
QString UserShortDateFormat() {
    return state()->shortDate;
}
DateOrder UserDateOrder() {
    return state()->order;
}
QString UserMonthAbbreviation(int month) {
    return month >= 1 && month <= 12 ? state()->monthAbbreviations[month - 1] : QString();
}
QString UserMonthName(int month) {
    return month >= 1 && month <= 12 ? state()->monthNames[month - 1] : QString();
}

void setUpUserLocale() {
    state();
}

void setUserLocale(const QLocale& locale) {
    put(std::make_shared<const LocaleState>(stateFor(locale)));
}

void setUserLocaleSymbols(const QString& decimal, const QString& grouping) {
    change([&](LocaleState& s) {
        s.decimal = decimal;
        s.grouping = grouping;
    });
}

void setUserShortDateFormat(const QString& format) {
    change([&](LocaleState& s) {
        s.shortDate = format;
        s.order = orderOf(format);
    });
}

void resetUserLocale() {
    put(nullptr);
}

struct ScopedUserLocale::Saved {
    SharedState state;
};

ScopedUserLocale::ScopedUserLocale(const QLocale& locale) : m_saved(std::make_unique<Saved>()) {
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        m_saved->state = s.state;
    }
    setUserLocale(locale);
}

ScopedUserLocale::ScopedUserLocale(const QLocale& locale, const QString& decimal, const QString& grouping)
    : ScopedUserLocale(locale) {
    setUserLocaleSymbols(decimal, grouping);
}

ScopedUserLocale::~ScopedUserLocale() {
    put(std::move(m_saved->state));
}
