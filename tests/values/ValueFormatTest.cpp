/*
 * Checks FormatValue, which renders a Value through a pattern string, under both desks. The number
 * patterns cover grouping, fixed decimals, an optional negative section after ";", percent and a
 * currency sign. The date patterns use letters that pick the day, month, year and time fields.
 * Each case lists the Portuguese and English result side by side. Further tests pin the locale's
 * short month name and the overflow raised for a serial date the calendar cannot hold.
 */
#include "values/ValueFormat.h"
#include "report/AppError.h"
#include "values/LocaleCases.h"

#include <gtest/gtest.h>

namespace {
const QString kNumber2 = QStringLiteral("#,##0.00;- #,##0.00");
const QString kMoney2 = QStringLiteral("€ #,##0.00;€ -#,##0.00");
const QString kPercent = QStringLiteral("0.00 %");
const QString kNumber3 = QStringLiteral("#,##0.000;- #,##0.000");
const QString kMoney3 = QStringLiteral("€ #,##0.000;€ -#,##0.000");
const QString kMoney4 = QStringLiteral("€ #,##0.0000;€ -#,##0.0000");

// pt and en hold the output expected under each desk, as UTF-8 because the money patterns carry €.
struct Case {
    const char* what;
    Value value;
    QString format;
    const char* pt;
    const char* en;
};

TEST(FormatValue, NumberFormats) {
    // A negative value uses the section after ";" as written, so -3 gives "- 3,00" with no extra
    // minus, while a one-section pattern adds its own minus. Halves round away from zero on the
    // shown digits, and a result that rounds to zero loses its sign. true counts as -1 and
    // 1900-01-01 as serial 2. Text is read with the desk's marks, so "1234,5" is 12345 under
    // English.
    const Case cases[] = {
        {"grouping", Value(1234.5), kNumber2, "1.234,50", "1,234.50"},
        {"negative section", Value(-3.0), kNumber2, "- 3,00", "- 3.00"},
        {"money negative", Value(-3.0), kMoney2, "€ -3,00", "€ -3.00"},
        {"percent", Value(0.125), kPercent, "12,50 %", "12.50 %"},
        {"percent negative, one section", Value(-0.5), kPercent, "-50,00 %", "-50.00 %"},
        {"three decimals", Value(1234567.891), kNumber3, "1.234.567,891", "1,234,567.891"},
        {"money 3 rounds", Value(-1234.5678), kMoney3, "€ -1.234,568", "€ -1,234.568"},
        {"money 4", Value(2.5), kMoney4, "€ 2,5000", "€ 2.5000"},
        {"half away from zero on shown digits", Value(1.005), kNumber2, "1,01", "1.01"},
        {"carry into a new group", Value(999.995), kNumber2, "1.000,00", "1,000.00"},
        {"negative rounding to zero", Value(-0.001), kNumber2, "0,00", "0.00"},
        {"zero", Value(0.0), kMoney2, "€ 0,00", "€ 0.00"},
        {"integer", Value(qint64(-1234567)), kNumber2, "- 1.234.567,00", "- 1,234,567.00"},
        {"boolean", Value(true), kNumber2, "- 1,00", "- 1.00"},
        {"text in the locale's form", Value(QStringLiteral("1234,5")), kNumber2, "1.234,50", "12,345.00"},
        {"text that is no number", Value(QStringLiteral("abc")), kNumber2, "abc", "abc"},
        {"empty text", Value(QString()), kNumber2, "", ""},
        {"date as serial", Value(QDate(1900, 1, 1)), kNumber2, "2,00", "2.00"},
        {"null", Value(), kNumber2, "", ""},
        {"empty format", Value(1234.5), QString(), "1234,5", "1234.5"},
    };
    for (Desk desk : {Desk::Pt, Desk::En}) {
        auto scope = useDesk(desk);
        for (const auto& c : cases)
            EXPECT_EQ(FormatValue(c.value, c.format), QString::fromUtf8(desk == Desk::Pt ? c.pt : c.en))
                << desk << ' ' << c.what;
    }
}

TEST(FormatValue, DateFormats) {
    const Value when(QDateTime(QDate(2018, 3, 5), QTime(9, 7, 3)));
    // An "m" right after an hour field means minutes, not month. N and n are minutes, and H and h
    // are hours on a 24-hour clock. Date text is read in the desk's order, so "05-03-2018" is 3
    // May under English. Serial 43164 falls on 5 March 2018.
    const Case cases[] = {
        {"day month year", when, QStringLiteral("dd-mm-yyyy"), "05-03-2018", "05-03-2018"},
        {"with time", when, QStringLiteral("dd-mm-yyyy Hh:Nn:Ss"), "05-03-2018 09:07:03",
         "05-03-2018 09:07:03"},
        {"iso", when, QStringLiteral("yyyy-mm-dd"), "2018-03-05", "2018-03-05"},
        {"iso with time", when, QStringLiteral("yyyy-mm-dd Hh:Nn:Ss"), "2018-03-05 09:07:03",
         "2018-03-05 09:07:03"},
        {"hour and minutes", when, QStringLiteral("hh:NN"), "09:07", "09:07"},
        {"m after h is minutes", when, QStringLiteral("h:m"), "9:7", "9:7"},
        {"afternoon on the 24-hour clock", Value(QDateTime(QDate(2018, 3, 5), QTime(21, 7))),
         QStringLiteral("hh:nn"), "21:07", "21:07"},
        {"text in the locale's date form", Value(QStringLiteral("05-03-2018")), QStringLiteral("yyyy-mm-dd"),
         "2018-03-05", "2018-05-03"},
        {"text that is no date", Value(QStringLiteral("abc")), QStringLiteral("dd-mm-yyyy"), "abc", "abc"},
        {"serial number", Value(43164.0), QStringLiteral("dd-mm-yyyy"), "05-03-2018", "05-03-2018"},
    };
    for (Desk desk : {Desk::Pt, Desk::En}) {
        auto scope = useDesk(desk);
        for (const auto& c : cases)
            EXPECT_EQ(FormatValue(c.value, c.format), QString::fromUtf8(desk == Desk::Pt ? c.pt : c.en))
                << desk << ' ' << c.what;
    }
}

// The collected-at remark of the pickup desk: the month is the locale's own
// abbreviation.
TEST(FormatValue, AbbreviatedMonthFollowsTheLocale) {
    const Value when(QDateTime(QDate(2018, 3, 5), QTime(9, 7)));
    for (const QLocale& locale : {QLocale(QLocale::Portuguese, QLocale::Portugal),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        ScopedUserLocale scope(locale);
        EXPECT_EQ(FormatValue(when, QStringLiteral("dd-mmm")) + QStringLiteral(" às ") +
                      FormatValue(when, QStringLiteral("hh:NN")),
                  QStringLiteral("05-") + locale.monthName(3, QLocale::ShortFormat) +
                      QStringLiteral(" às 09:07"))
            << locale.name().toStdString();
    }
    ScopedUserLocale pt(QLocale(QLocale::Portuguese, QLocale::Portugal));
    // The Portuguese short name for March differs from "Mar", so this fails if the abbreviation
    // comes out in English regardless of locale.
    EXPECT_NE(FormatValue(when, QStringLiteral("dd-mmm")), QStringLiteral("05-Mar"));
}

TEST(FormatValue, SerialDateOutsideTheCalendarOverflows) {
    try {
        // A serial of 1e12 days lies outside the calendar, so formatting must raise Overflow;
        // reaching the next line means it formatted instead.
        FormatValue(Value(1e12), QStringLiteral("dd-mm-yyyy"));
        ADD_FAILURE() << "formatted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::Overflow);
    }
}
} // namespace
