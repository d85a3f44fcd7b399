#include "layout/RealWindow.h"

#include <gtest/gtest.h>

#include <QRect>
#include <vector>

namespace {

std::vector<QRect> pixelGeometry(const RealWindow& win) {
    std::vector<QRect> out;
    for (const DesignRect& r : DesignGeometry())
        out.push_back(win.widget(r.name)->geometry());
    return out;
}

TEST(TwipsResize, AlternatingSizesNeverDriftInPixels) {
    RealWindow win;
    win.window.show();
    ASSERT_EQ(logicalDpiOf(&win.window), 96.0) << "the expected pixels below assume 15 twips per pixel";

    // Two sizes a real screen gives (whole pixels) and one with fractional
    // twips, as a scaled screen would report.
    struct Size {
        float w, h;
    };
    const Size sizes[] = {{20490, 11520}, {12000, 9000}, {15000.5f, 10001.5f}};
    std::vector<std::vector<QRect>> first(3);
    for (int pass = 0; pass < 30; ++pass) {
        const int i = pass % 3;
        win.setSize(sizes[i].w, sizes[i].h);
        Form_Resize(win, win.c);
        const std::vector<QRect> now = pixelGeometry(win);
        if (first[i].empty())
            first[i] = now;
        else
            ASSERT_EQ(now, first[i]) << "pass " << pass;
    }

    // 1366 x 768 pixels: margin 1152 twips; frame 17986 x 8666 twips.
    win.setSize(20490, 11520);
    Form_Resize(win, win.c);
    EXPECT_EQ(win.widget("Frame1")->geometry(), QRect(77, 77, 1199, 578));
    // The server box keeps its designed distance to the right edge:
    // 18660 - 14670 twips = 266 pixels.
    EXPECT_EQ(win.widget("FXServidor")->geometry().left(), 1366 - 266);
}

TEST(TwipsResize, CaptionHiddenOnTheWidgetStaysHidden) {
    RealWindow win;
    win.window.show();
    win.setSize(20490, 11520);
    Form_Resize(win, win.c);

    // The result panel hides captions on the widgets themselves.
    QWidget* caption = win.widget("LBnome_union");
    caption->hide();
    const int top = caption->geometry().top();
    win.setSize(20490, 12990); // 98 pixels taller
    Form_Resize(win, win.c);

    EXPECT_TRUE(caption->isHidden());
    EXPECT_GT(caption->geometry().top(), top);
    EXPECT_FALSE(win.widget("FXnome_union")->isHidden());
}

TEST(TwipsResize, ControlsOfAWindowNotShownYetCountAsVisible) {
    RealWindow win;
    EXPECT_TRUE(win.c.LBobs->Visible());
    win.widget("LBobs")->hide();
    EXPECT_FALSE(win.c.LBobs->Visible());
}

} // namespace
