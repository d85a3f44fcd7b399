/*
 * Runs date conversions under each of four TZ settings. For every listed day it checks that a date
 * read from the database as text, as a local date and time, or as a date comes out as the same
 * day, shows as the Portuguese desk's short date, and gives the same SQL literals. A second test
 * keeps a time inside the first half hour of those days, and a third checks serial day numbers and
 * the sentinel date. Each ScopedZone lives for one pass of the zone loop, so every conversion in
 * that pass sees its zone and the earlier TZ returns when the pass ends.
 */
#include "db/DbValues.h"
#include "values/DateText.h"
#include "values/FieldDisplay.h"
#include "values/LocaleCases.h"
#include "values/SqlLiteral.h"
#include "values/Value.h"
#include "values/ValueFormat.h"

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QLabel>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The machine's zone for the life of a scope; the C library and Qt read TZ
// again after tzset().
class ScopedZone {
public:
    // Records whether TZ was set, and its text, before replacing it, so the destructor can put
    // back exactly what was there.
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        // Kept apart from m_old so that a TZ that was never set is unset again rather than set to
        // empty text.
        m_hadOld = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the earlier TZ, or removes it, and calls tzset so later code reads the machine's
    // zone again.
    ~ScopedZone() {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// UTC has no summer time, so it gives a pass in which every midnight exists.
const char* const kZones[] = {"Europe/Lisbon", "Atlantic/Azores", "America/Sao_Paulo", "UTC"};

// Days on which some of these zones had no local midnight: the clocks went
// forward at 00:00 (Lisbon in the late 1970s and 1980s, the Azores from 1992,
// Brazil's summer time until 2018).
struct Day {
    int y, m, d;
    const char* shown;   // the Portuguese desk's short date
    const char* literal; // yyyy-mm-dd
};
const Day kDays[] = {
    {1983, 3, 27, "27-03-1983", "1983-03-27"},  {1977, 3, 27, "27-03-1977", "1977-03-27"},
    {1981, 3, 29, "29-03-1981", "1981-03-29"},  {1982, 3, 28, "28-03-1982", "1982-03-28"},
    {1984, 3, 25, "25-03-1984", "1984-03-25"},  {1985, 3, 31, "31-03-1985", "1985-03-31"},
    {2024, 3, 31, "31-03-2024", "2024-03-31"},  {2018, 11, 4, "04-11-2018", "2018-11-04"},
    {2017, 10, 15, "15-10-2017", "2017-10-15"}, {2001, 7, 14, "14-07-2001", "2001-07-14"},
};

// Labels each failure with its zone and day, for example "UTC 1983-03-27".
std::string where(const char* zone, const Day& day) {
    return std::string(zone) + " " + day.literal;
}

QString text(const char* s) {
    return QString::fromUtf8(s);
}

TEST(DatesInEveryZone, DateOfBirthFromTheDatabaseReachesTheScreenAndTheLiterals) {
    auto desk = useDesk(Desk::Pt);
    for (const char* zone : kZones) {
        ScopedZone scope(zone);
        for (const Day& day : kDays) {
            const QDate date(day.y, day.m, day.d);
            // The embedded engine hands the column over as text, the ODBC
            // driver as a date and time in the machine's zone (void when its
            // midnight did not exist), other drivers as a date.
            const Value fromText =
                DbValues::fromVariant(QVariant(text(day.literal) + QStringLiteral(" 00:00:00")), true);
            const Value fromLocal = DbValues::fromVariant(QVariant(QDateTime(date, QTime(0, 0))), true);
            const Value fromDate = DbValues::fromVariant(QVariant(date), true);
            // The test expects all three forms, including the local one that may be void, to give
            // a valid Date on the same day.
            for (const Value& v : {fromText, fromLocal, fromDate}) {
                ASSERT_EQ(v.kind(), Value::Kind::Date) << where(zone, day);
                EXPECT_TRUE(v.asDate().isValid()) << where(zone, day);
                EXPECT_EQ(v.asDate().date(), date) << where(zone, day);

                QLabel label;
                // Kind 3 on a label is expected to show a midnight value as the date alone; the
                // next test shows that 00:30:15 keeps its time.
                ShowField(&label, v, 3);
                EXPECT_EQ(label.text(), text(day.shown)) << where(zone, day);

                EXPECT_EQ(SqlValue(v, LiteralKind::Date),
                          QStringLiteral("CONVERT(DATETIME,'%1',102)").arg(text(day.literal)))
                    << where(zone, day);
                EXPECT_EQ(SqlValue(v, LiteralKind::DateTime),
                          QStringLiteral("CONVERT(DATETIME,'%1 00:00:00',102)").arg(text(day.literal)))
                    << where(zone, day);
                // The text literal quotes the shown dd-mm-yyyy form, not the yyyy-mm-dd one.
                EXPECT_EQ(SqlValue(v, LiteralKind::Text),
                          QLatin1Char('\'') + text(day.shown) + QLatin1Char('\''))
                    << where(zone, day);
            }
            // Typed by the operator.
            const Value typed{text(day.shown)};
            // Text typed as dd-mm-yyyy is expected to reach the same yyyy-mm-dd literal as a value
            // read from the database.
            EXPECT_EQ(SqlValue(typed, LiteralKind::Date),
                      QStringLiteral("CONVERT(DATETIME,'%1',102)").arg(text(day.literal)))
                << where(zone, day);
        }
    }
}

TEST(DatesInEveryZone, TimesInsideTheMissingHourStayAsStored) {
    auto desk = useDesk(Desk::Pt);
    for (const char* zone : kZones) {
        ScopedZone scope(zone);
        for (const Day& day : kDays) {
            const Value v =
                DbValues::fromVariant(QVariant(text(day.literal) + QStringLiteral(" 00:30:15")), true);
            ASSERT_EQ(v.kind(), Value::Kind::Date) << where(zone, day);
            // 00:30:15 lies in the half hour after a midnight that some zones skipped, and the
            // test expects it kept as stored rather than moved forward.
            EXPECT_EQ(v.asDate().time(), QTime(0, 30, 15)) << where(zone, day);
            QLabel label;
            ShowField(&label, v, 3);
            EXPECT_EQ(label.text(), text(day.shown) + QStringLiteral(" 00:30:15")) << where(zone, day);
            EXPECT_EQ(SqlValue(v, LiteralKind::DateTime),
                      QStringLiteral("CONVERT(DATETIME,'%1 00:30:15',102)").arg(text(day.literal)))
                << where(zone, day);
            EXPECT_EQ(FormatValue(v, QStringLiteral("hh:NN")), QStringLiteral("00:30")) << where(zone, day);
            // storedDateText is expected to give back the same text the value was read from.
            EXPECT_EQ(DbValues::storedDateText(v.asDate()), text(day.literal) + QStringLiteral(" 00:30:15"))
                << where(zone, day);

            // A date and time editor shows the wall-clock time unchanged.
            QDateTimeEdit edit;
            ShowField(&edit, v, 9);
            EXPECT_EQ(edit.dateTime().date(), QDate(day.y, day.m, day.d)) << where(zone, day);
            EXPECT_EQ(edit.dateTime().time(), QTime(0, 30, 15)) << where(zone, day);
        }
    }
}

TEST(DatesInEveryZone, SerialNumbersAndTheSentinelIgnoreTheZone) {
    for (const char* zone : kZones) {
        ScopedZone scope(zone);
        for (const Day& day : kDays) {
            const QDate date(day.y, day.m, day.d);
            // A whole count of days from 1899-12-30, so 1900-01-01 would be 2; having no fraction,
            // it is expected back at midnight.
            const double serial = double(QDate(1899, 12, 30).daysTo(date));
            const QDateTime back = SerialToDate(serial);
            EXPECT_TRUE(back.isValid()) << where(zone, day);
            EXPECT_EQ(back.date(), date) << where(zone, day);
            EXPECT_EQ(back.time(), QTime(0, 0)) << where(zone, day);
        }
        // Checked inside the zone loop, so the sentinel text must parse the same way under every
        // TZ.
        EXPECT_TRUE(IsDateSentinel(*ParseDateText(QStringLiteral("01-01-1900"), DateOrder::DayMonthYear)))
            << zone;
    }
}

} // namespace
