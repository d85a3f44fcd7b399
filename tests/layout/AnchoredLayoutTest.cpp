/*
 * Checks the anchored-layout operations against a fake form and control that record each property
 * write and each hide or show. A table of cases runs every operation with a position, a count, an
 * explicit change and a window size, then compares the writes, the final visibility, the report
 * made under a recording reporter, and the form's recorded size, which must stay put. Further
 * tests cover reads, repeated calls and failure with no reporter.
 */
#include "layout/AnchoredLayout.h"
#include "layout/FakeLayout.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The extremes of qint32, used to push a share or an offset past its range.
constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

using Op = void (*)(const LayoutForm&, LayoutControl&, qint32, qint32, qint32, qint32);

struct Case {
    const char* what;
    Op op;
    const char* opName;
    qint32 position, count, horizontal, vertical;
    float formWidth, formHeight; // recorded sizes are always 10000 x 8000
    bool visible;
    const char* writes; // the control starts at Left 1000, Top 2000, Width 3000, Height 4000
    const char* error;  // description reported under opName, or nullptr
};

// Gives both the function and its name as a string, so the expected report names the same
// operation the case calls.
#define OP(f) f, #f

const Case kCases[] = {
    // Shares of the window's change.
    {"third of a row, window 300 wider", OP(Rpl_Expand_Along), 3, 3, 0, 0, 10300, 8000, true,
     "hide,Width=3100,show,hide,Left=1200,show", nullptr},
    {"fourth of five, window 1000 taller", OP(Rpl_Move_Bottom), 4, 5, 0, 0, 10000, 9000, true,
     "hide,Top=2600,show", nullptr},
    {"fourth of five, window 1000 shorter", OP(Rpl_Move_Bottom), 4, 5, 0, 0, 10000, 7000, true,
     "hide,Top=1400,show", nullptr},
    {"single control follows the bottom edge", OP(Rpl_Expand_Bottom), 2, 1, 0, 0, 10000, 8250, true,
     "hide,Height=4250,show,hide,Top=2250,show", nullptr},
    {"window change 2.5 rounds to 2", OP(Rpl_Expand_Along), 1, 1, 0, 0, 10002.5f, 8000, true,
     "hide,Width=3002,show", nullptr},
    {"window change 3.5 rounds to 4", OP(Rpl_Expand_Along), 1, 1, 0, 0, 10003.5f, 8000, true,
     "hide,Width=3004,show", nullptr},
    {"unchanged window writes nothing", OP(Rpl_Expand_Along), 2, 1, 0, 0, 10000, 8000, true, "", nullptr},
    {"unchanged window, vertical", OP(Rpl_Expand_Bottom), 3, 4, 0, 0, 10000, 8000, true, "", nullptr},
    // Explicit changes.
    {"5 over 2 gives 2", OP(Rpl_Expand_Bottom), 2, 2, 0, 5, 10000, 8000, true,
     "hide,Height=4002,show,hide,Top=2002,show", nullptr},
    {"7 over 2 gives 4", OP(Rpl_Expand_Along), 1, 2, 7, 0, 10000, 8000, true, "hide,Width=3004,show",
     nullptr},
    {"-5 over 2 gives -2", OP(Rpl_Expand_Along), 1, 2, -5, 0, 10000, 8000, true, "hide,Width=2998,show",
     nullptr},
    {"share rounded once: 7 over 5 at position 5", OP(Rpl_Move_Along), 5, 5, 7, 0, 10000, 8000, true,
     "hide,Left=1004,show", nullptr},
    {"explicit vertical 0 wins over window change", OP(Rpl_Move_Bottom), 2, 1, 100, 0, 10000, 9000, true, "",
     nullptr},
    {"explicit horizontal 0 wins over window change", OP(Rpl_Expand_Along), 2, 1, 0, 100, 11000, 8000, true,
     "", nullptr},
    {"explicit change ignores the window", OP(Rpl_Move_Along), 2, 1, 40, 0, 15000, 8000, true,
     "hide,Left=1040,show", nullptr},
    // Normalisation: 0 means 1, negatives are used as they are.
    {"count and position 0 taken as 1", OP(Rpl_Expand_Along), 0, 0, 300, 0, 10000, 8000, true,
     "hide,Width=3300,show", nullptr},
    {"move at position 0 stays", OP(Rpl_Move_Bottom), 0, 3, 0, 300, 10000, 8000, true, "", nullptr},
    {"negative count", OP(Rpl_Expand_Along), 2, -2, 300, 0, 10000, 8000, true,
     "hide,Width=2850,show,hide,Left=850,show", nullptr},
    {"negative position", OP(Rpl_Move_Along), -1, 1, 100, 0, 10000, 8000, true, "hide,Left=800,show",
     nullptr},
    // Hidden controls are changed and stay hidden.
    {"hidden control expanded", OP(Rpl_Expand_Bottom), 2, 2, 0, 0, 10000, 9000, false, "Height=4500,Top=2500",
     nullptr},
    {"hidden control moved", OP(Rpl_Move_Along), 2, 1, 0, 0, 9500, 8000, false, "Left=500", nullptr},
    // Errors end the operation; what was written stays.
    {"share overflows", OP(Rpl_Expand_Along), 1, -1, kMin, 0, 10000, 8000, true, "", "Overflow"},
    {"window share overflows", OP(Rpl_Move_Bottom), 2, 1, 0, 0, 10000, 3e9f, true, "", "Overflow"},
    {"offset overflows after the size step", OP(Rpl_Expand_Along), kMax, 1, 2, 0, 10000, 8000, true,
     "hide,Width=3002,show", "Overflow"},
    {"position - 1 overflows", OP(Rpl_Move_Along), kMin, 1, 1, 0, 10000, 8000, true, "", "Overflow"},
    {"negative width refused, control shown again", OP(Rpl_Expand_Along), 2, 1, -5000, 0, 10000, 8000, true,
     "hide,show", "Invalid property value"},
    {"negative height refused, hidden stays hidden", OP(Rpl_Expand_Bottom), 2, 1, 0, 0, 10000, 3000, false,
     "", "Invalid property value"},
};

TEST(AnchoredLayout, WritesOnlyTheShareOfTheChange) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RecordingReporter::Scope reporter;
        FakeForm form(c.formWidth, c.formHeight, 10000, 8000);
        FakeControl control(1000, 2000, 3000, 4000, c.visible);

        c.op(form, control, c.position, c.count, c.horizontal, c.vertical);

        // Writes are compared as one comma-joined string, so their order counts, hides and shows
        // included.
        EXPECT_EQ(control.writes.join(QLatin1Char(',')), QString::fromLatin1(c.writes));
        EXPECT_EQ(control.Visible(), c.visible);
        QStringList expectedReports;
        // A report is expected only for cases with an error; it carries the operation's name and
        // the error description.
        if (c.error)
            expectedReports << QStringLiteral("Report|Vekta Halyard|Clientes_Varro|frmMain|%1|%2")
                                   .arg(QString::fromLatin1(c.opName), QString::fromLatin1(c.error));
        EXPECT_EQ(reporter.reports(), expectedReports);
        // The operations leave the form's recorded size unchanged, whatever the window's size.
        EXPECT_EQ(form.lngLastWidth, 10000);
        EXPECT_EQ(form.lngLastHeight, 8000);
    }
}

// At position 0 or 1 a move shifts by zero shares, so it must not even read the form's size,
// though the window here is far larger than recorded.
TEST(AnchoredLayout, MoveAtPositionOneReadsNothing) {
    for (Op op : {Rpl_Move_Along, Rpl_Move_Bottom}) {
        for (qint32 position : {0, 1}) {
            FakeForm form(50000, 50000, 10000, 8000);
            FakeControl control(1000, 2000, 3000, 4000);
            op(form, control, position, 0, 0, 0);
            EXPECT_EQ(form.reads, 0);
            EXPECT_TRUE(control.writes.isEmpty());
        }
    }
}

TEST(AnchoredLayout, RowOfFiveSharesTheChangeEvenly) {
    // Seven twips over five controls: each grows by the rounded share (1) and
    // moves by whole shares, never by a re-rounded fraction.
    FakeForm form(10007, 8000, 10000, 8000);
    for (int k = 1; k <= 5; ++k) {
        FakeControl control(1000.0f * k, 0, 1000, 100);
        Rpl_Expand_Along(form, control, k, 5, 0, 0);
        // Position k moves by k - 1 whole shares of 1, and every width grows by exactly 1.
        EXPECT_EQ(control.Left(), 1000.0f * k + float(k - 1)) << "position " << k;
        EXPECT_EQ(control.Width(), 1001) << "position " << k;
    }
}

// The recorded height is not updated, so each call sees the same 100-twip change and the top goes
// 500, 600, 700.
TEST(AnchoredLayout, CallingTwiceAppliesTheChangeTwice) {
    FakeForm form(10000, 8100, 10000, 8000);
    FakeControl control(0, 500, 100, 100);
    Rpl_Move_Bottom(form, control, 2, 1, 0, 0);
    Rpl_Move_Bottom(form, control, 2, 1, 0, 0);
    EXPECT_EQ(control.Top(), 700);
}

// With no reporter the refused negative width still ends quietly: no exception, the width stays
// 3000 and the control stays visible.
TEST(AnchoredLayout, FailureWithoutReporterStillEndsQuietly) {
    NoReporterScope noReporter;
    FakeForm form(10000, 8000, 10000, 8000);
    FakeControl control(1000, 2000, 3000, 4000);
    EXPECT_NO_THROW(Rpl_Expand_Along(form, control, 2, 1, -5000, 0));
    EXPECT_EQ(control.Width(), 3000);
    EXPECT_TRUE(control.Visible());
}

} // namespace
