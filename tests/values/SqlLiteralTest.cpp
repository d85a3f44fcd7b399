/*
 * Checks how SqlValue turns a Value and a numeric kind into SQL literal text, how Trtf escapes
 * apostrophes, how IsNumberText judges number text, and how the separator queries follow the
 * installed desk. Most cases are tables run through expectAll, which installs one desk for a whole
 * batch. Some tables run under both desks and some only under the desk whose reading differs. The
 * cases expect kinds 2 and 7 to give numbers, 3 and 4 quoted text, 6 a LIKE pattern, 1 and 5
 * CONVERT date literals, and kinds 0, 8 and -1 an empty string.
 */
#include "values/SqlLiteral.h"
#include "report/AppError.h"
#include "values/DateText.h"
#include "values/LocaleCases.h"
#include "values/LocaleSymbols.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

namespace {
// One SqlValue expectation: a label for the failure message, the input, the kind passed to
// SqlValue and the expected literal as UTF-8.
struct Case {
    const char* what;
    Value value;
    int kind;
    const char* expected;
};

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The desk scope lives for the whole loop, so every case in the batch is read with the same
// separators and date order. The message names the desk, kind and label because one table may run
// under both desks.
void expectAll(const Case* begin, const Case* end, Desk desk) {
    auto scope = useDesk(desk);
    for (const Case* c = begin; c != end; ++c)
        EXPECT_EQ(SqlValue(c->value, c->kind), text(c->expected))
            << desk << " kind " << c->kind << ' ' << c->what;
}

// Cases whose literal is the same under either desk.
TEST(SqlValue, LiteralsUnderEitherLocale) {
    // Kinds 1 and 5 differ on this value only in the time part: kind 1 drops 10:20:30 and kind 5
    // keeps it.
    const QDateTime march7(QDate(2018, 3, 7), QTime(10, 20, 30));
    // Only spaces are trimmed, so the tab stays. Each apostrophe becomes a ' + CHAR(39) + '
    // splice. Blank or null text gives null, except under kind 4, which gives ''. Kind 6 wraps the
    // text in % and turns each inner blank into %, so two spaces give %%. A single "," or "."
    // counts as the decimal mark under either desk. The sentinel and the zero date give null, but
    // the sentinel day at noon and the digits "01011900" still give a date.
    const Case cases[] = {
        {"trimmed text", Value(text("  AB12  ")), 3, "'AB12'"},
        {"apostrophe", Value(text("O'Neil")), 3, "'O' + CHAR(39) + 'Neil'"},
        {"only spaces are trimmed", Value(text("\tAB ")), 3, "'\tAB'"},
        {"blank", Value(text("   ")), 3, "null"},
        {"null", Value(), 3, "null"},
        {"never null, blank", Value(text("   ")), 4, "''"},
        {"never null, null", Value(), 4, "''"},
        {"never null, text", Value(text(" x'")), 4, "'x' + CHAR(39) + ''"},
        {"like, null", Value(), 6, "'%%'"},
        {"like, blank", Value(text("  ")), 6, "'%%'"},
        {"like, words", Value(text("ana silva")), 6, "'%ana%silva%'"},
        {"like, apostrophe", Value(text("d'ar")), 6, "'%d' + CHAR(39) + 'ar%'"},
        {"like, blanks and apostrophe", Value(text(" o'neil  da silva ")), 6,
         "'%o' + CHAR(39) + 'neil%%da%silva%'"},
        {"boolean true", Value(true), 2, "1"},
        {"boolean false", Value(false), 7, "0"},
        {"not a number", Value(text("abc")), 2, "null"},
        {"number blank", Value(text("  ")), 7, "null"},
        {"number null", Value(), 2, "null"},
        {"comma decimal", Value(text("1,5")), 2, "1.5"},
        {"point decimal", Value(text("1.5")), 7, "1.5"},
        {"number", Value(2.5), 2, "2.5"},
        {"negative number", Value(-2.5), 2, "-2.5"},
        {"negative text with point", Value(text("-1.5")), 2, "-1.5"},
        {"negative text with comma", Value(text("-1,5")), 7, "-1.5"},
        {"negative keeps its digits", Value(-12345678.0), 2, "-12345678"},
        {"negative whole number", Value(qint64(-12345678)), 7, "-12345678"},
        {"long text keeps its digits", Value(text("12345678901234567890")), 2, "12345678901234567890"},
        {"leading zeros and sign", Value(text(" +007,50 ")), 2, "7.5"},
        {"beyond decimal constants", Value(text("1e39")), 2, "1E+39"},
        {"too small to matter", Value(text("-1e-400")), 2, "0"},
        {"date", Value(march7), 1, "CONVERT(DATETIME,'2018-03-07',102)"},
        {"date and time", Value(march7), 5, "CONVERT(DATETIME,'2018-03-07 10:20:30',102)"},
        {"sentinel", Value(DateSentinel()), 1, "null"},
        {"sentinel text", Value(text("01-01-1900")), 5, "null"},
        {"zero date", Value(ZeroDate()), 5, "null"},
        {"sentinel day at noon", Value(QDateTime(QDate(1900, 1, 1), QTime(12, 0))), 1,
         "CONVERT(DATETIME,'1900-01-01',102)"},
        {"sentinel day at noon with time", Value(QDateTime(QDate(1900, 1, 1), QTime(12, 0))), 5,
         "CONVERT(DATETIME,'1900-01-01 12:00:00',102)"},
        {"dashes", Value(text(" - - - ")), 1, "null"},
        {"date blank", Value(text("  ")), 1, "null"},
        {"date null", Value(), 5, "null"},
        {"eight characters, no sentinel test", Value(text("01011900")), 1,
         "CONVERT(DATETIME,'1900-01-01',102)"},
        {"eight characters, no date", Value(text("31022018")), 1, "null"},
        {"eight characters with quotes", Value(text("0'-3'018")), 1, "null"},
        {"a number is no date", Value(5.0), 1, "null"},
        {"no date", Value(text("abc")), 1, "null"},
        {"kind 0", Value(text("x")), 0, ""},
        {"kind 8", Value(2.5), 8, ""},
        {"negative kind", Value(), -1, ""},
    };
    // Both desks run the same table, so any case whose literal depends on the locale fails here.
    for (Desk desk : {Desk::Pt, Desk::En})
        expectAll(std::begin(cases), std::end(cases), desk);
}

TEST(SqlValue, LiteralsThatDependOnTheLocale) {
    // Under this desk "." is the grouping mark and is dropped, so "1,234.5" becomes 1,2345 and
    // reads as 1.2345. Kind 3 writes a number with the desk's "," decimal mark.
    const Case pt[] = {
        {"both symbols", Value(text("1.234,5")), 2, "1234.5"},
        {"both symbols, other way round", Value(text("1,234.5")), 2, "1.2345"},
        {"number's text has a comma", Value(1234.5), 3, "'1234,5'"},
        {"eight characters", Value(text("07032018")), 1, "CONVERT(DATETIME,'2018-03-07',102)"},
        {"locale date text", Value(text("07-03-2018 10:20:30")), 5,
         "CONVERT(DATETIME,'2018-03-07 10:20:30',102)"},
    };
    // The mirror of the Portuguese table. Here "," is dropped, so "1.234,5" reads as 1.2345, and
    // the eight digits "07032018" are read month first, giving 3 July.
    const Case en[] = {
        {"both symbols", Value(text("1,234.5")), 2, "1234.5"},
        {"both symbols, other way round", Value(text("1.234,5")), 2, "1.2345"},
        {"number's text", Value(1234.5), 3, "'1234.5'"},
        {"eight characters, month first", Value(text("07032018")), 1, "CONVERT(DATETIME,'2018-07-03',102)"},
        {"locale date text", Value(text("3/7/2018 10:20:30")), 5,
         "CONVERT(DATETIME,'2018-03-07 10:20:30',102)"},
    };
    expectAll(std::begin(pt), std::end(pt), Desk::Pt);
    expectAll(std::begin(en), std::end(en), Desk::En);
}

// Negative values beyond single precision, given as a double or as text with either mark, must
// raise AppError with ErrNo::Overflow and the description "Overflow" under both numeric kinds.
// Only "1e39-", which is no number, may give null instead.
TEST(SqlValue, MinusRoadBeyondSinglePrecisionOverflows) {
    for (Desk desk : {Desk::Pt, Desk::En}) {
        auto scope = useDesk(desk);
        for (const Value& v :
             {Value(text("-1e39")), Value(-1e39), Value(text("-3,5e38")), Value(text("1e39-"))}) {
            for (int kind : {2, 7}) {
                try {
                    // A value may reach the next check only if its literal is null; an overflowing
                    // value that yields a literal fails there.
                    const QString literal = SqlValue(v, kind);
                    // Only a text that is no number at all may pass.
                    EXPECT_EQ(literal, QStringLiteral("null")) << desk;
                } catch (const AppError& e) {
                    EXPECT_EQ(e.number(), ErrNo::Overflow);
                    EXPECT_EQ(e.description(), QStringLiteral("Overflow"));
                }
            }
        }
        // Within single precision the number passes, as a float constant.
        EXPECT_EQ(SqlValue(Value(text("-3.4e38")), 2), QStringLiteral("-3.4E+38"));
        // Unlike the loop, this case requires the throw. Together with the -3.4E+38 case above, it
        // places the limit between those two magnitudes.
        EXPECT_THROW(SqlValue(Value(text("-1e39")), 2), AppError);
    }
}

// Trtf both returns the escaped text and rewrites its argument, so both are compared; "" stays "".
TEST(Trtf, EscapesApostrophesInPlace) {
    RecordingReporter::Scope reporter;
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "abc"},
        {"''", "' + CHAR(39) + '' + CHAR(39) + '"},
        {"O'Neil", "O' + CHAR(39) + 'Neil"},
        {"", ""},
    };
    for (const auto& c : cases) {
        QString arg = text(c.in);
        const QString returned = Trtf(arg);
        EXPECT_EQ(returned, text(c.out)) << c.in;
        EXPECT_EQ(arg, text(c.out)) << c.in;
    }
    // Escaping must report nothing to the recording reporter held for this test.
    EXPECT_TRUE(reporter.calls().isEmpty());
}

// Accepts one mark of either kind as the decimal and also the desk's grouped form. Rejects
// repeated marks such as "1.2.3". Gives true for a double but false for null, a boolean or a date.
// The kind 3 literal in the message shows how SqlValue renders the input.
TEST(IsNumberText, EitherMarkServesAsDecimal) {
    const struct {
        Desk desk;
        Value value;
        bool number;
    } cases[] = {
        {Desk::Pt, Value(text("1.234,5")), true},
        {Desk::Pt, Value(text("1,5")), true},
        {Desk::Pt, Value(text("1.5")), true},
        {Desk::Pt, Value(text("1.2.3")), false},
        {Desk::Pt, Value(-2.5), true},
        {Desk::En, Value(text("1,234.5")), true},
        {Desk::En, Value(text("1,5")), true},
        {Desk::En, Value(text("1.5")), true},
        {Desk::En, Value(text("abc")), false},
        {Desk::En, Value(), false},
        {Desk::En, Value(true), false},
        {Desk::En, Value(QDate(2018, 3, 7)), false},
    };
    for (const auto& c : cases) {
        auto scope = useDesk(c.desk);
        EXPECT_EQ(IsNumberText(c.value), c.number) << c.desk << ' ' << SqlValue(c.value, 3).toStdString();
    }
}

// Each block's scope object is destroyed before the next block installs its own desk.
TEST(LocaleSymbols, QueriesFollowTheUserLocale) {
    {
        auto scope = useDesk(Desk::Pt);
        EXPECT_EQ(ThousandsSeparator(), QStringLiteral("."));
        EXPECT_EQ(DecimalSeparator(), QStringLiteral(","));
    }
    {
        auto scope = useDesk(Desk::En);
        EXPECT_EQ(ThousandsSeparator(), QStringLiteral(","));
        EXPECT_EQ(DecimalSeparator(), QStringLiteral("."));
    }
    // Qt's own Portuguese groups with a no-break space; a number typed that
    // way still goes into SQL plain.
    ScopedUserLocale pt(QLocale(QLocale::Portuguese, QLocale::Portugal));
    EXPECT_EQ(ThousandsSeparator(), QString(QChar(0xA0)));
    // The no-break space is dropped as grouping and the comma is read as the decimal, giving
    // 1234.5.
    EXPECT_EQ(SqlValue(Value(QStringLiteral("1") + QChar(0xA0) + QStringLiteral("234,5")), 2),
              QStringLiteral("1234.5"));
}

// A desk whose symbols change (or are empty) is read with the symbols in
// force at each call.
TEST(LocaleSymbols, NumbersAreReadWithTheSymbolsInForce) {
    // Symbols are read at each call, so after the swap the same "1.234,5" reads as 1.2345 instead
    // of 1234.5.
    auto scope = useDesk(Desk::Pt);
    EXPECT_EQ(SqlValue(Value(text("1.234,5")), 2), QStringLiteral("1234.5"));
    // The argument order follows useDesk's Portuguese call, decimal first and grouping second, so
    // "." becomes the decimal mark and "," the grouping mark.
    setUserLocaleSymbols(QStringLiteral("."), QStringLiteral(","));
    EXPECT_EQ(SqlValue(Value(text("1.234,5")), 2), QStringLiteral("1.2345"));
    // An empty grouping symbol is no symbol: one mark is still the decimal.
    setUserLocaleSymbols(QStringLiteral(","), QString());
    EXPECT_EQ(SqlValue(Value(text("1.5")), 2), QStringLiteral("1.5"));
}
} // namespace
