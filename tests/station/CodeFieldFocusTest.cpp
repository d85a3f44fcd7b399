/*
 * Drives a shown station window with synthetic key and mouse events. After every verdict, error,
 * click or reconnect, the focus must return to the code field with its text selected, so that a
 * scanner's next code replaces the old one. typeIntoFocus sends each character and then a Return
 * to whatever widget has the focus. The last test paints each band colour under each link state
 * and requires the status line to keep a 4.5 contrast ratio against whatever it stands on. SetUp
 * waits until the window is active, because the focus widget follows the active window.
 */
#include "desk/Desk.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "common/DeskLink.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "values/ComboBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <cmath>
#include <functional>

namespace {

// Key presses and releases go where the application sends a scanner's keys:
// to whatever widget has the focus.
void typeIntoFocus(const QString& text) {
    for (const QChar ch : text) {
        // The focus widget is looked up again for each character because a key can move the focus.
        // For the same reason, the release goes to whichever widget has the focus after the press.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        // Letter key codes are the upper-case code points, so 'a' becomes Qt::Key_A while the
        // event text keeps the lower-case character.
        const int key = ch.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(QApplication::focusWidget(), &release);
}

void clickOn(QWidget* widget, QEvent::Type type = QEvent::MouseButtonPress) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // For a double click the caller passes MouseButtonDblClick as the press type; the release
    // follows either way.
    QMouseEvent press(type, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        // Each channel is linearised from sRGB, so white gives a luminance of 1 and black gives 0.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 term keeps black from dividing by zero. White on black gives 1.05 / 0.05 = 21, the
    // largest possible ratio.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class CodeFieldFocus : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        window->show();
        window->activateWindow();
        QElapsedTimer t;
        t.start();
        // Events are processed in 50 ms slices for up to five seconds until the window becomes
        // active. Without activation, the focus checks would find no focus widget.
        while (QApplication::activeWindow() != window.get() && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(QApplication::activeWindow(), window.get());
    }

    void settle() {
        StationFixture::settle();
        // The extra passes deliver events that earlier handling posted, so deferred focus moves
        // are done before anything is checked.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // The focus is in the code field, its whole text selected.
    void expectReadyForTheNextScan(const char* after) {
        EXPECT_EQ(QApplication::focusWidget(), codeFieldOf(*window)) << after;
        EXPECT_EQ(codeFieldOf(*window)->selectedText(), codeFieldOf(*window)->text()) << after;
    }
};

TEST_F(CodeFieldFocus, ScanLandsInTheCodeFieldAfterAnythingThatMayTakeTheFocus) {
    struct Case {
        const char* after;
        std::function<void(StationWindow&)> act;
    };
    const Case cases[] = {
        {"a server picked in the list",
         [](StationWindow& w) {
             doubleClick(w);
             serverListOf(w)->setFocus(Qt::MouseFocusReason);
             Q_EMIT serverListOf(w)->activated(0);
         }},
        {"a double click on the window",
         [](StationWindow& w) {
             serverListOf(w)->setFocus(Qt::MouseFocusReason);
             clickOn(w.control(QStringLiteral("FXProva_Tipo")), QEvent::MouseButtonDblClick);
         }},
        {"a click on the panel",
         [](StationWindow& w) {
             serverListOf(w)->setFocus(Qt::MouseFocusReason);
             clickOn(w.control(QStringLiteral("FXDorsal_No")));
         }},
        {"a click on the band around the frame",
         [](StationWindow& w) {
             serverListOf(w)->setFocus(Qt::MouseFocusReason);
             clickOn(w.control(QStringLiteral("Shape1")));
         }},
        {"a reconnect",
         [this](StationWindow& w) {
             serverListOf(w)->setFocus(Qt::MouseFocusReason);
             driveLink(*desk, DeskStatus::Link::Connecting);
             driveLink(*desk, DeskStatus::Link::Connected);
         }},
    };
    int next = 0;
    for (const Case& c : cases) {
        // Each case uses two codes, so the list must hold more than next + 1 entries.
        ASSERT_LT(next + 1, codes.moreValid.size());
        // A code on screen, then whatever moves the focus.
        typeIntoFocus(codes.moreValid[next++]);
        settle();
        ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen) << c.after;
        // Most actions first give the server list the focus, as a mouse would, so the check that
        // follows proves the focus was brought back.
        c.act(*window);
        settle();
        expectReadyForTheNextScan(c.after);

        // The scanner's next code replaces the selected one and is looked up.
        const QString code = codes.moreValid[next++];
        typeIntoFocus(code);
        settle();
        EXPECT_EQ(codeFieldOf(*window)->text(), code) << c.after;
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << c.after;
        // The green panel alone could be left over from the previous code, so the scan only counts
        // if it was registered.
        EXPECT_FALSE(registrationStamp(code).isNull()) << c.after << ": the scan stamped nothing";
    }
    driveLink(*desk, DeskStatus::Link::Idle);
}

TEST_F(CodeFieldFocus, AfterARefusalOrAnErrorTheNextScanReplacesTheCode) {
    for (const QString& code : {codes.unknown, codes.cancelled}) {
        typeIntoFocus(code);
        settle();
        EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
        expectReadyForTheNextScan("a refusal");
    }
    // The mirror does not answer: the lookup ends in an error.
    serverListOf(*window)->setListIndex(1);
    settle();
    expectReadyForTheNextScan("choosing an unreachable server");
    typeIntoFocus(codes.valid);
    settle();
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro"))) << remark().toStdString();
    expectReadyForTheNextScan("an error");
    // Switching back to the first server lets the final scan show that lookups work again after
    // the error.
    serverListOf(*window)->setListIndex(0);
    settle();
    typeIntoFocus(codes.valid);
    settle();
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    driveLink(*desk, DeskStatus::Link::Idle);
}

// Puts the panel's band in a colour the way a verdict does.
// The band as a verdict paints it; grey is the empty panel a typed key leaves.
void showBand(Desk& desk, QLineEdit* field, const QColor& band) {
    Verdict v;
    if (band == VerdictColors::AcceptedGreen)
        v.kind = Verdict::Kind::Accepted;
    else if (band == VerdictColors::CollectedRed)
        v.kind = Verdict::Kind::AlreadyCollected;
    else if (band == VerdictColors::RefusalOrange)
        v.kind = Verdict::Kind::NotFound;
    else
        return field->setText(field->text() + QLatin1Char('x'));
    Q_EMIT desk.verdict(v);
}

TEST_F(CodeFieldFocus, StatusLineReadsOnEveryBandColour) {
    QLabel* status = statusLineOf(*window);
    const QColor bands[] = {VerdictColors::AcceptedGreen, VerdictColors::CollectedRed,
                            VerdictColors::RefusalOrange, VerdictColors::EmptyGrey};
    for (DeskStatus::Link state :
         {DeskStatus::Link::Connecting, DeskStatus::Link::Connected, DeskStatus::Link::Failed}) {
        driveLink(*desk, state);
        ASSERT_TRUE(status->isVisible()) << int(state);
        const QColor text = status->palette().color(status->foregroundRole());
        for (const QColor& band : bands) {
            showBand(*desk, codeFieldOf(*window), band);
            // Without a backing of its own the line stands on the band.
            const QColor ground =
                status->autoFillBackground() ? status->palette().color(status->backgroundRole()) : band;
            // Every link state is checked against all four bands, and 4.5 is the ratio required of
            // the text on each.
            EXPECT_GE(contrast(text, ground), 4.5)
                << "state " << int(state) << " on " << band.name().toStdString();
        }
    }
    driveLink(*desk, DeskStatus::Link::Idle);
    // The verdict colours themselves are untouched.
    showBand(*desk, codeFieldOf(*window), VerdictColors::CollectedRed);
    // The red band is checked on both the panel and the remark, so a change to the status line
    // must not alter the verdict colours.
    EXPECT_EQ(panelColor(), QColor(192, 0, 0));
    EXPECT_EQ(remarkColor(), QColor(192, 0, 0));
}

} // namespace
