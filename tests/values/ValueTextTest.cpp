/*
 * Checks the text conversions of the value layer under both desks. These are ValueText for
 * display, the locale's numeric short date form and date order, number and date parsing, the
 * serial day count, conversion to a 32-bit whole number and decimal rounding. Several tests write
 * a value and read it back, so a change that breaks only one direction is caught. Error cases are
 * checked by the number carried in the AppError they raise.
 */
#include "values/ValueText.h"
#include "report/AppError.h"
#include "values/DateText.h"
#include "values/DecimalText.h"
#include "values/LocaleCases.h"
#include "values/NumberText.h"
#include "values/ValueConversion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
const QDateTime kMarch7 = CivilDateTime(QDate(2018, 3, 7), QTime(10, 20, 30));

struct TextCase {
    const char* what;
    Value value;
    const char* pt;
    const char* en;
};

TEST(ValueText, FollowsTheUserLocale) {
    // Fifteen significant digits are shown in full, while 1e15, which needs sixteen, switches to E
    // notation, as does 0.00001. Binary noise in 0.1 + 0.2 is hidden and negative zero loses its
    // sign. true shows as "True", and text passes through with its spaces and apostrophe.
    const TextCase cases[] = {
        {"number", Value(1234.5), "1234,5", "1234.5"},
        {"negative", Value(-0.25), "-0,25", "-0.25"},
        {"binary noise hidden", Value(0.1 + 0.2), "0,3", "0.3"},
        {"15 digits", Value(123456789012345.0), "123456789012345", "123456789012345"},
        {"16 digits", Value(1e15), "1E+15", "1E+15"},
        {"small", Value(0.00001), "1E-05", "1E-05"},
        {"negative zero", Value(-0.0), "0", "0"},
        {"integer", Value(qint64(-42)), "-42", "-42"},
        {"boolean", Value(true), "True", "True"},
        {"date", Value(QDate(2018, 3, 7)), "07-03-2018", "3/7/2018"},
        {"date and time", Value(kMarch7), "07-03-2018 10:20:30", "3/7/2018 10:20:30"},
        {"null", Value(), "", ""},
        {"text", Value(QStringLiteral(" a'b ")), " a'b ", " a'b "},
    };
    for (Desk desk : {Desk::Pt, Desk::En}) {
        auto scope = useDesk(desk);
        for (const auto& c : cases)
            EXPECT_EQ(ValueText(c.value), QString::fromUtf8(desk == Desk::Pt ? c.pt : c.en))
                << desk << ' ' << c.what;
    }
}

TEST(UserLocale, NumericShortDateWithFourDigitYears) {
    const struct {
        QLocale locale;
        const char* format;
        DateOrder order;
    } cases[] = {
        {QLocale(QLocale::Portuguese, QLocale::Portugal), "dd-MM-yyyy", DateOrder::DayMonthYear},
        {QLocale(QLocale::English, QLocale::UnitedStates), "M/d/yyyy", DateOrder::MonthDayYear},
        {QLocale(QLocale::German, QLocale::Germany), "dd.MM.yyyy", DateOrder::DayMonthYear},
        {QLocale(QLocale::Japanese, QLocale::Japan), "yyyy/MM/dd", DateOrder::YearMonthDay},
        {QLocale::c(), "dd/MM/yyyy", DateOrder::DayMonthYear},
    };
    for (const auto& c : cases) {
        ScopedUserLocale scope(c.locale);
        EXPECT_EQ(UserShortDateFormat(), QString::fromUtf8(c.format)) << c.locale.name().toStdString();
        EXPECT_EQ(UserDateOrder(), c.order) << c.locale.name().toStdString();
        // What the locale writes, it reads back.
        const QDateTime d = CivilDateTime(QDate(2018, 3, 7), QTime(0, 0));
        EXPECT_EQ(ParseDateText(DateValueText(d)), d) << c.locale.name().toStdString();
    }
}

// A number written by the runtime reads back as the same number.
TEST(ValueText, NumberTextReadsBack) {
    // Includes zero, which the relative tolerance forces to read back exactly, plus 3.4e38 and the
    // smallest normal double, to cover both ends of the range.
    const double numbers[] = {
        0, 1234.5, -0.001, 1e15, 1.5e-7, -123456789012345.0, 3.4e38, 2.2250738585072014e-308};
    for (Desk desk : {Desk::Pt, Desk::En}) {
        auto scope = useDesk(desk);
        for (double n : numbers) {
            const auto back = ParseNumberText(PlainNumberText(n));
            ASSERT_TRUE(back) << desk << ' ' << n;
            // The tolerance is one part in 1e14 of the value, so 1234.5 may drift by about
            // 1.2e-11.
            EXPECT_NEAR(back->value, n, std::fabs(n) * 1e-14) << desk << ' ' << n;
        }
    }
}

struct ParseCase {
    Desk desk;
    const char* text;
    std::optional<double> value;
};

TEST(ParseNumberText, PlainSignedDecimalsOnly) {
    // A grouping mark may stand only after a digit, so ",5" is 0.5 under Portuguese but ".5"
    // fails. Elsewhere the grouping mark is dropped, so "1.5" there is 15. An exponent needs
    // digits and a sign may only lead. Underflow gives 0, while overflow fails. inf, nan, hex,
    // parentheses and a space as grouping are refused.
    const ParseCase cases[] = {
        {Desk::Pt, "1.234,5", 1234.5},
        {Desk::Pt, " -2,5 ", -2.5},
        {Desk::Pt, "+3", 3},
        {Desk::Pt, "1,5E3", 1500},
        {Desk::Pt, ",5", 0.5},
        {Desk::Pt, "1.5", 15}, // "." groups under this desk
        {Desk::Pt, "1,2,3", std::nullopt},
        {Desk::Pt, ".5", std::nullopt}, // grouping before any digit
        {Desk::En, "1,234.5", 1234.5},
        {Desk::En, "-2.5e-1", -0.25},
        {Desk::En, "1,5", 15},
        {Desk::En, "1e-400", 0}, // too small for a double: zero
        {Desk::En, "1e400", std::nullopt},
        {Desk::En, "", std::nullopt},
        {Desk::En, "abc", std::nullopt},
        {Desk::En, "-", std::nullopt},
        {Desk::En, "1e", std::nullopt},
        {Desk::En, "1e+", std::nullopt},
        {Desk::En, "--1", std::nullopt},
        {Desk::En, "1-", std::nullopt},
        {Desk::En, "1 234", std::nullopt},
        {Desk::En, "inf", std::nullopt},
        {Desk::En, "nan", std::nullopt},
        {Desk::En, "0x10", std::nullopt},
        {Desk::En, "(5)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto scope = useDesk(c.desk);
        const auto got = ParseNumberText(QString::fromUtf8(c.text));
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.desk << " \"" << c.text << '"';
        if (got) {
            EXPECT_DOUBLE_EQ(got->value, *c.value) << c.desk << " \"" << c.text << '"';
        }
    }
}

struct DateCase {
    Desk desk;
    const char* text;
    std::optional<QDateTime> date;
};

TEST(ParseDateText, DayMonthYearUnderTheLocale) {
    const QDateTime march7 = CivilDateTime(QDate(2018, 3, 7), QTime(0, 0));
    // "-", "/" or "." separate fields in the desk's order, and the year-first ISO form reads too.
    // The two-digit years 18 and 45 become 2018 and 1945. A time alone falls on 1899-12-30.
    // Impossible days, months or hours are refused, as are the year 0050, month names and a
    // missing year.
    const DateCase cases[] = {
        {Desk::Pt, "07-03-2018", march7},
        {Desk::Pt, "7/3/2018", march7},
        {Desk::Pt, " 07.03.2018 ", march7},
        {Desk::Pt, "07-03-18", march7},
        {Desk::Pt, "07-03-45", CivilDateTime(QDate(1945, 3, 7), QTime(0, 0))},
        {Desk::Pt, "2018-03-07", march7},
        {Desk::Pt, "07-03-2018 10:20", CivilDateTime(QDate(2018, 3, 7), QTime(10, 20))},
        {Desk::Pt, "07-03-2018 10:20:30", kMarch7},
        {Desk::Pt, "10:20", CivilDateTime(QDate(1899, 12, 30), QTime(10, 20))},
        {Desk::Pt, "01-01-1900", DateSentinel()},
        {Desk::Pt, "31-02-2018", std::nullopt},
        {Desk::Pt, "07-13-2018", std::nullopt},
        {Desk::Pt, "07-03", std::nullopt},
        {Desk::Pt, "07-03-2018 25:00", std::nullopt},
        {Desk::Pt, "07-03-0050", std::nullopt},
        {Desk::Pt, "7 mar 2018", std::nullopt},
        {Desk::Pt, "", std::nullopt},
        {Desk::En, "03-07-2018", march7},
        {Desk::En, "3/7/2018 10:20:30", kMarch7},
        {Desk::En, "13/7/2018", std::nullopt},
    };
    for (const auto& c : cases) {
        auto scope = useDesk(c.desk);
        const auto got = ParseDateText(QString::fromUtf8(c.text));
        ASSERT_EQ(got.has_value(), c.date.has_value()) << c.desk << " \"" << c.text << '"';
        if (got) {
            EXPECT_EQ(got->date(), c.date->date()) << c.text;
            EXPECT_EQ(got->time(), c.date->time()) << c.text;
        }
    }
}

TEST(DateSerial, CountsDaysFromTheZeroDate) {
    const struct {
        double serial;
        QDateTime date;
    } cases[] = {
        {0, ZeroDate()},
        {2, DateSentinel()},
        {43166.4309027778, kMarch7},
        {-1.25, CivilDateTime(QDate(1899, 12, 29), QTime(6, 0))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialToDate(c.serial), c.date) << c.serial;
        EXPECT_NEAR(DateToSerial(c.date), c.serial, 1e-9) << c.serial;
    }
    // A billion days either way, and NaN, cannot become a date and must throw.
    for (double bad : {1e9, -1e9, std::nan("")})
        EXPECT_THROW(SerialToDate(bad), AppError) << bad;
}

TEST(ToWholeNumber, HalvesToEvenWithinThirtyTwoBits) {
    // The text case "2,5" relies on this desk's comma decimal.
    auto scope = useDesk(Desk::Pt);
    const struct {
        const char* what;
        Value value;
        qint32 whole;
    } ok[] = {
        {"2.5", Value(2.5), 2},
        {"3.5", Value(3.5), 4},
        {"-2.5", Value(-2.5), -2},
        {"text 2,5", Value(QStringLiteral("2,5")), 2},
        {"true", Value(true), -1},
        {"largest", Value(qint64(2147483647)), 2147483647},
        {"smallest half", Value(-2147483648.5), -2147483647 - 1},
        {"date", Value(QDate(1900, 1, 1)), 2},
    };
    for (const auto& c : ok)
        EXPECT_EQ(ToWholeNumber(c.value), c.whole) << c.what;

    const struct {
        const char* what;
        Value value;
        int number;
    } bad[] = {
        {"abc", Value(QStringLiteral("abc")), ErrNo::TypeMismatch},
        {"beyond 32 bits", Value(qint64(2147483648LL)), ErrNo::Overflow},
        {"rounds beyond", Value(2147483647.5), ErrNo::Overflow},
        {"infinite", Value(HUGE_VAL), ErrNo::Overflow},
        {"null", Value(), ValueErrNo::InvalidUseOfNull},
    };
    for (const auto& c : bad) {
        try {
            ToWholeNumber(c.value);
            ADD_FAILURE() << c.what << " converted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), c.number) << c.what;
        }
    }
}

TEST(RoundToDecimals, RoundsTheShownDigits) {
    const struct {
        double value;
        int decimals;
        HalfRounding rounding;
        const char* expected;
    } cases[] = {
        {1.005, 2, HalfRounding::AwayFromZero, "1.01"},
        {2.675, 2, HalfRounding::AwayFromZero, "2.68"},
        {0.125, 2, HalfRounding::ToEven, "0.12"},
        {0.135, 2, HalfRounding::ToEven, "0.14"},
        {1234.56789, 3, HalfRounding::ToEven, "1234.568"},
        {2.0005, 3, HalfRounding::ToEven, "2.000"},
        {9.9995, 3, HalfRounding::AwayFromZero, "10.000"},
        {-0.004, 2, HalfRounding::AwayFromZero, "0.00"},
        {-1.5, 0, HalfRounding::AwayFromZero, "-2."},
        {1e20, 1, HalfRounding::AwayFromZero, "100000000000000000000.0"},
        {1e-20, 2, HalfRounding::AwayFromZero, "0.00"},
    };
    for (const auto& c : cases) {
        const DecimalDigits d = RoundToDecimals(c.value, c.decimals, c.rounding);
        const QString text =
            (d.negative ? QStringLiteral("-") : QString()) + d.integer + QLatin1Char('.') + d.fraction;
        EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.value;
    }
    // NaN has no digits to round and must raise AppError.
    EXPECT_THROW(RoundToDecimals(std::nan(""), 2, HalfRounding::ToEven), AppError);
}
} // namespace
