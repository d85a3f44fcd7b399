/*
 * Checks Form_Resize against a FakeWindow, which holds the 17 designed controls as FakeControls,
 * and a FakeForm. Most tests run one pass to set the recorded size, change the form's size or
 * state, and run again. They then compare control geometry, the fakes' write logs, what
 * RecordingReporter collected, and the lngLastWidth and lngLastHeight that the pass records. The
 * tests cover absolute placement of the frame and its columns, relative moves by shares of the
 * size change, a minimised window, hidden captions, a refused frame size, overflow, and the
 * consistency of the design table.
 */
#include "layout/FormResize.h"
#include "layout/DesignGeometry.h"
#include "layout/FakeLayout.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// StationWindow's 17 controls as fakes at their designed places.
struct FakeWindow {
    // Keyed by control name. FakeControls are held by value, so copying the map snapshots every
    // control's geometry.
    std::map<std::string, FakeControl> controls;
    ResizeControls c{};

    FakeWindow() {
        for (const DesignRect& r : DesignGeometry())
            controls.emplace(r.name, FakeControl(r.left, r.top, r.width, r.height));
        // The handles point into this object's map. std::map keeps element addresses stable across
        // the inserts above, so they stay valid while win lives.
        c = ResizeControlsByName([this](const char* n) { return &at(n); });
    }
    FakeControl& at(const char* name) { return controls.at(name); }
    void clearWrites() {
        for (auto& [name, control] : controls)
            control.writes.clear();
    }
};

// Controls grouped by the share of the height change they move by: the second, third and fourth
// rows.
const char* const kRow2[] = {"FXDorsal_No", "LBobs"};
const char* const kRow3[] = {"FXProva", "FXProva_Tipo"};
const char* const kRow4[] = {"FXnome_union", "LBnome_union", "FXdata_nascimento", "LBdata_nascimento",
                             "FXemail",      "LBemail",      "FXgrupo",           "LBgrupo"};
// Pairs with kValues by index: each value field sits 250 twips to the right of its caption's right
// edge.
const char* const kCaptions[] = {"LBnome_union", "LBdata_nascimento", "LBemail", "LBgrupo"};
const char* const kValues[] = {"FXnome_union", "FXdata_nascimento", "FXemail", "FXgrupo"};
// Controls whose width the pass sets to the frame width.
const char* const kWide[] = {"FXDorsal_No", "FXProva_Tipo", "FXProva", "LBobs"};

TEST(FormResize, AbsolutePlacementFollowsTheWindowSize) {
    struct Case {
        float w, h;
        float margin, frameHeight, frameWidth, captionLeft;
    };
    // The expected numbers fit these rules: margin = h/10 rounded half to even, frame height = h -
    // 2*margin - 550, frame width = w - 2*margin - 200, caption left = w/2 - margin. For example,
    // with h = 10015 the margin 1001.5 rounds to 1002, giving 10015 - 2004 - 550 = 7461 and 20000
    // - 2004 - 200 = 17796.
    const Case cases[] = {
        {20000, 10000, 1000, 7450, 17800, 9000},
        {20000, 10005, 1000, 7455, 17800, 9000},    // margin 1000.5 rounds to even
        {20000, 10015, 1002, 7461, 17796, 8998},    // margin 1001.5 rounds to even
        {20001, 10000, 1000, 7450, 17801, 9000.5f}, // half the frame width is not truncated
        {18660, 12525, 1252, 9471, 15956, 8078},    // designed client size: margin 1252.5 -> 1252
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h);
        RecordingReporter::Scope reporter;
        FakeWindow win;
        // Recorded size equal to the current one: only the absolute steps act.
        FakeForm form(k.w, k.h, qint32(k.w), qint32(k.h));
        Form_Resize(form, win.c);

        // Frame1 is written in the order Top, Left, Height, Width, with the margin used for both
        // Top and Left.
        EXPECT_EQ(win.at("Frame1").writes.join(QLatin1Char(',')),
                  QStringLiteral("Top=%1,Left=%1,Height=%2,Width=%3")
                      .arg(double(k.margin))
                      .arg(double(k.frameHeight))
                      .arg(double(k.frameWidth)));
        for (const char* name : kWide)
            EXPECT_EQ(win.at(name).Width(), k.frameWidth) << name;
        for (int i = 0; i < 4; ++i) {
            const FakeControl& caption = win.at(kCaptions[i]);
            EXPECT_EQ(caption.Left(), k.captionLeft) << kCaptions[i];
            EXPECT_EQ(win.at(kValues[i]).Left(), k.captionLeft + caption.Width() + 250) << kValues[i];
        }
        // Nothing relative moved, nothing relative was even written.
        for (const char* name : {"Shape1", "FXServidor", "XCodigo", "XCodigo_Label"})
            EXPECT_TRUE(win.at(name).writes.isEmpty()) << name;
        for (const char* name : kRow2)
            EXPECT_EQ(win.at(name).Top(), FindDesignRect(name)->top) << name;
        EXPECT_TRUE(reporter.reports().isEmpty());
        EXPECT_EQ(form.lngLastWidth, qint32(k.w));
        EXPECT_EQ(form.lngLastHeight, qint32(k.h));
    }
}

// The first pass runs from the recorded design size 18660 x 12525 to 20000 x 10000, so the
// relative controls already move there. The snapshot taken afterwards makes only the second pass's
// change count.
TEST(FormResize, RelativeStepsApplyTheChangeSinceThePreviousPass) {
    struct Case {
        const char* what;
        float w, h; // second pass; the first is at 20000 x 10000
        float shapeDw, shapeDh, servidorDx, row2Dy, row3Dy, row4Dy;
    };
    // Shape1 takes the full change in both directions and FXServidor moves by the full width
    // change. The rows move by 1, 2 and 3 times the rounded fifth of the height change: 7/5 = 1.4
    // rounds to 1, giving 1, 2, 3 rather than 1.4, 2.8, 4.2 each rounded.
    const Case cases[] = {
        {"same size", 20000, 10000, 0, 0, 0, 0, 0, 0},
        {"1000 taller", 20000, 11000, 0, 1000, 0, 200, 400, 600},
        {"1000 shorter", 20000, 9000, 0, -1000, 0, -200, -400, -600},
        {"500 narrower", 19500, 10000, -500, 0, -500, 0, 0, 0},
        {"both, in uneven fifths", 20300, 10007, 300, 7, 300, 1, 2, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingReporter::Scope reporter;
        FakeWindow win;
        FakeForm form(20000, 10000, 18660, 12525);
        Form_Resize(form, win.c);
        std::map<std::string, FakeControl> before = win.controls;

        form.w = k.w;
        form.h = k.h;
        Form_Resize(form, win.c);

        auto dTop = [&](const char* n) { return win.at(n).Top() - before.at(n).Top(); };
        EXPECT_EQ(win.at("Shape1").Width() - before.at("Shape1").Width(), k.shapeDw);
        EXPECT_EQ(win.at("Shape1").Height() - before.at("Shape1").Height(), k.shapeDh);
        EXPECT_EQ(win.at("FXServidor").Left() - before.at("FXServidor").Left(), k.servidorDx);
        EXPECT_EQ(win.at("FXServidor").Top(), before.at("FXServidor").Top());
        for (const char* n : kRow2)
            EXPECT_EQ(dTop(n), k.row2Dy) << n;
        for (const char* n : kRow3)
            EXPECT_EQ(dTop(n), k.row3Dy) << n;
        for (const char* n : kRow4)
            EXPECT_EQ(dTop(n), k.row4Dy) << n;
        // These controls lie inside Frame1 and keep their designed place whatever the window size.
        for (const char* n : {"XCodigo", "XCodigo_Label"}) {
            EXPECT_EQ(win.at(n).Top(), FindDesignRect(n)->top) << n;
            EXPECT_EQ(win.at(n).Left(), FindDesignRect(n)->left) << n;
        }
        EXPECT_TRUE(reporter.reports().isEmpty());
        EXPECT_EQ(form.lngLastWidth, qint32(k.w));
        EXPECT_EQ(form.lngLastHeight, qint32(k.h));
    }
}

TEST(FormResize, MinimisedWindowIsLeftAloneAndRestoreAppliesTheWholeChange) {
    RecordingReporter::Scope reporter;
    FakeWindow win;
    FakeForm form(20000, 10000, 20000, 10000);
    Form_Resize(form, win.c);
    const float row4Top = win.at("LBgrupo").Top();
    const float servidorLeft = win.at("FXServidor").Left();
    // Clears the first pass's writes so that the loop below sees only the minimised pass.
    win.clearWrites();

    // State 1 is the minimised case this test exercises. The pass must write nothing and keep the
    // recorded 20000 x 10000.
    form.state = 1;
    form.w = 3000;
    form.h = 600;
    Form_Resize(form, win.c);
    for (auto& [name, control] : win.controls)
        EXPECT_TRUE(control.writes.isEmpty()) << name;
    EXPECT_EQ(form.lngLastWidth, 20000);
    EXPECT_EQ(form.lngLastHeight, 10000);

    form.state = 0;
    form.w = 21000;
    form.h = 11000;
    Form_Resize(form, win.c);
    // Because the minimised pass recorded nothing, restoring applies the whole change from 20000 x
    // 10000. The height grows by 1000, so the fourth row moves 3/5 of it (600) and FXServidor
    // moves by the full width change (1000).
    EXPECT_EQ(win.at("LBgrupo").Top(), row4Top + 600);
    EXPECT_EQ(win.at("FXServidor").Left(), servidorLeft + 1000);
    EXPECT_EQ(form.lngLastWidth, 21000);
    EXPECT_EQ(form.lngLastHeight, 11000);
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST(FormResize, HiddenCaptionsAreMovedAndStayHidden) {
    FakeWindow win;
    FakeForm form(20000, 10000, 20000, 10000);
    Form_Resize(form, win.c);
    // setVisible logs "hide", which is why the writes are cleared next.
    for (const char* n : kCaptions)
        win.at(n).setVisible(false);
    win.clearWrites();

    form.h = 11000;
    Form_Resize(form, win.c);
    for (const char* n : kCaptions) {
        const FakeControl& caption = win.at(n);
        EXPECT_FALSE(caption.Visible()) << n;
        EXPECT_FALSE(caption.writes.contains(QStringLiteral("show"))) << n;
        // The first pass saw no change, so the captions start at their design tops. A 1000 taller
        // window moves this fourth row by 600.
        EXPECT_EQ(caption.Top(), FindDesignRect(n)->top + 600) << n;
    }
    EXPECT_TRUE(win.at("FXgrupo").Visible());
}

TEST(FormResize, FrameRefusingItsSizeEndsThePassAndKeepsTheRecordedSize) {
    RecordingReporter::Scope reporter;
    FakeWindow win;
    FakeForm form(20000, 10000, 20000, 10000);
    Form_Resize(form, win.c);
    const float servidorLeft = win.at("FXServidor").Left();
    const float shapeHeight = win.at("Shape1").Height();
    win.clearWrites();

    // Height 400: margin 40, frame height 400 - 80 - 550 < 0.
    form.w = 19000;
    form.h = 400;
    Form_Resize(form, win.c);

    EXPECT_EQ(reporter.reports(),
              QStringList{QStringLiteral("Report|Vekta Halyard Software|Wend Software "
                                         "Modules|frmMain|Form_Resize|Error Number = 380 | "
                                         "Description = Invalid property value")});
    // Steps before the failure stay done; nothing after it happened.
    EXPECT_EQ(win.at("Shape1").Height(), shapeHeight - 9600);
    EXPECT_EQ(win.at("Frame1").writes.join(QLatin1Char(',')), QStringLiteral("Top=40,Left=40"));
    EXPECT_TRUE(win.at("FXDorsal_No").writes.isEmpty());
    // FXServidor comes after Frame1 in the pass, so its 1000 move never happened.
    EXPECT_EQ(win.at("FXServidor").Left(), servidorLeft);
    // Because the failed pass keeps the old recorded size, the next pass still sees the full
    // change.
    EXPECT_EQ(form.lngLastWidth, 20000);
    EXPECT_EQ(form.lngLastHeight, 10000);
}

TEST(FormResize, AnchoringErrorsDoNotStopThePassButRecordingOverflowDoes) {
    // Sizes beyond 32 bits: the relative shares that overflow are reported by
    // their operations, the pass goes on to the end, and recording the size
    // fails last, leaving both recorded sizes as they were.
    struct Case {
        float w, h;
        QStringList anchoringErrors;
    };
    const Case cases[] = {
        {3e9f, 11000, {QStringLiteral("Rpl_Expand_Along"), QStringLiteral("Rpl_Move_Along")}},
        {1e9f, 3e9f, {QStringLiteral("Rpl_Expand_Bottom")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h);
        RecordingReporter::Scope reporter;
        FakeWindow win;
        FakeForm form(20000, 10000, 20000, 10000);
        Form_Resize(form, win.c);
        win.clearWrites();

        form.w = k.w;
        form.h = k.h;
        Form_Resize(form, win.c);

        QStringList expected;
        for (const QString& op : k.anchoringErrors)
            expected << QStringLiteral("Report|Vekta Halyard|Clientes_Varro|frmMain|%1|Overflow").arg(op);
        expected << QStringLiteral("Report|Vekta Halyard Software|Wend Software Modules|frmMain|Form_Resize|"
                                   "Error Number = 6 | Description = Overflow");
        EXPECT_EQ(reporter.reports(), expected);
        // Frame1 received all four absolute writes, so the anchoring errors did not stop the pass.
        EXPECT_EQ(win.at("Frame1").writes.size(), 4);
        // FXgrupo's top was written exactly once in the second pass, even though anchoring
        // operations reported errors.
        EXPECT_EQ(win.at("FXgrupo").writes.filter(QStringLiteral("Top=")).size(), 1);
        EXPECT_EQ(form.lngLastWidth, 20000);
        EXPECT_EQ(form.lngLastHeight, 10000);
    }
}

// FindDesignRect returning the address of each entry shows that no name appears twice before it,
// and that every font entry names a control.
TEST(DesignGeometry, TableHoldsEveryControlOnce) {
    ASSERT_EQ(DesignGeometry().size(), 17u);
    for (const DesignRect& r : DesignGeometry())
        EXPECT_EQ(FindDesignRect(r.name), &r) << r.name;
    EXPECT_EQ(FindDesignRect("Nope"), nullptr);
    EXPECT_FALSE(IsInsideFrame1("Frame1"));
    EXPECT_FALSE(IsInsideFrame1("FXServidor"));
    EXPECT_TRUE(IsInsideFrame1("XCodigo_Label"));
    EXPECT_TRUE(IsInsideFrame1("FXgrupo"));
    for (const DesignFont& f : DesignFonts())
        EXPECT_NE(FindDesignRect(f.name), nullptr) << f.name;
}

} // namespace
