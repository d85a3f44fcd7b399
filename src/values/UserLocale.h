#pragma once

#include <QLocale>
#include <QString>
#include <memory>

// The user's locale as the value procedures see it: the decimal and grouping
// symbols, the numeric short date form and the month names. It is one
// process-wide setting, taken from QLocale::system() (LC_NUMERIC / LANG on
// Linux) until someone sets it. Any thread may read it (the desk's and the
// copy's word values too); it is set up by start-up before the first of them
// starts, and a change replaces it whole.

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

QLocale UserLocale();
QString UserDecimalSymbol();
QString UserGroupingSymbol();
// Qt date pattern with numeric day, month and four-digit year ("dd-MM-yyyy"
// for pt_PT, "M/d/yyyy" for en_US).
QString UserShortDateFormat();
DateOrder UserDateOrder();
QString UserMonthAbbreviation(int month); // 1..12, "mar." under pt_PT
QString UserMonthName(int month);

// Takes QLocale::system() now, unless a locale is already set: start-up calls
// it before any thread starts, so that the first reading is no thread's.
void setUpUserLocale();
// Replaces the locale; symbol and date-form overrides are dropped.
void setUserLocale(const QLocale& locale);
// Overrides the symbols Qt reports for the locale. Qt's pt_PT groups with a
// no-break space while the station's desks group with "."; tests and
// installations that need exact symbols set them here.
void setUserLocaleSymbols(const QString& decimal, const QString& grouping);
void setUserShortDateFormat(const QString& format);
// Back to QLocale::system() with no overrides.
void resetUserLocale();

// Sets a locale for its lifetime and puts the previous one back afterwards.
class ScopedUserLocale {
public:
    explicit ScopedUserLocale(const QLocale& locale);
    ScopedUserLocale(const QLocale& locale, const QString& decimal, const QString& grouping);
    ~ScopedUserLocale();
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};
