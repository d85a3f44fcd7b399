#include "desk/Desk.h"
#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "pickup/ProgressCounter.h"
#include "pickup/StatementHook.h"
#include "pickup/StationFixture.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPaintEvent>

#include <atomic>
#include <cstring>
#include <pthread.h>

// What the window paints for a verdict, and what start-up leaves until the
// window's first frame.

namespace {
// The paints of the window's widgets, each with what it showed then.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* window) : m_window(window) { QApplication::instance()->installEventFilter(this); }
    ~PaintLog() override { QApplication::instance()->removeEventFilter(this); }
    QStringList entries;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() != m_window)
            return false;
        QString what = w->objectName();
        if (auto* shape = qobject_cast<Shape*>(w))
            what += QLatin1Char(' ') + shape->FillColor().name();
        else if (auto* label = qobject_cast<QLabel*>(w))
            what += QLatin1Char(' ') + label->text();
        entries.append(what);
        return false;
    }

private:
    QWidget* m_window;
};

bool paintedAny(const QStringList& entries, const QString& prefix) {
    for (const QString& e : entries)
        if (e.startsWith(prefix))
            return true;
    return false;
}
} // namespace

class VerdictFrames : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        window->show();
        QElapsedTimer waited;
        waited.start();
        while (!desk->counter().haveFigure() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        settleFrames();
        paints = std::make_unique<PaintLog>(window.get());
        // What had been painted when the desk went on to the sound.
        soundOut.onRequest = [this](const QString&) { atSound = paints->entries; };
    }
    void TearDown() override {
        paints.reset();
        StationFixture::TearDown();
    }
    // Until every paint asked for so far has been made.
    void settleFrames() {
        settle();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    void startLog() {
        settleFrames();
        paints->entries.clear();
        atSound.clear();
    }
    std::unique_ptr<PaintLog> paints;
    QStringList atSound;
};

TEST_F(VerdictFrames, TheVerdictIsPaintedBeforeTheSoundAndTheStatusLinesAreLeftAlone) {
    const QString green = QStringLiteral("Shape1 ") + VerdictColors::AcceptedGreen.name();
    const QString orange = QStringLiteral("Shape1 ") + VerdictColors::RefusalOrange.name();
    // The figure is on screen, over the band: a verdict changes neither.
    ASSERT_TRUE(progressLineOf(*window)->isVisible());
    auto expectLinesLeftAlone = [this] {
        for (const char* line : {"ProgressLine", "ReconnectIndicator", "DeskNotice"})
            EXPECT_FALSE(paintedAny(atSound, QString::fromLatin1(line)))
                << line << ": " << atSound.join(u',').toStdString();
    };

    // The run's first verdict shows the cue for the first time, which has
    // the toolkit lay out and paint the whole window once.
    scan(codes.moreValid.value(0));
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);

    startLog();
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    const QString bib = text("FXDorsal_No");
    ASSERT_FALSE(bib.isEmpty());
    EXPECT_TRUE(atSound.contains(QStringLiteral("FXDorsal_No ") + bib)) << atSound.join(u',').toStdString();
    EXPECT_TRUE(atSound.contains(green)) << atSound.join(u',').toStdString();
    expectLinesLeftAlone();

    // Enter again on the same code shows it again.
    startLog();
    pressEnter();
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    ASSERT_FALSE(atSound.isEmpty()) << "the re-show was not sounded";
    EXPECT_TRUE(atSound.contains(QStringLiteral("FXDorsal_No ") + bib)) << atSound.join(u',').toStdString();
    expectLinesLeftAlone();

    // A refusal: the band is painted in its new colour before the sound.
    startLog();
    scan(QStringLiteral("NAO-EXISTE"));
    ASSERT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(atSound.contains(orange)) << atSound.join(u',').toStdString();
    EXPECT_FALSE(atSound.contains(green)) << atSound.join(u',').toStdString();
    expectLinesLeftAlone();
}

// Start-up as main() runs it: the window shown, then loaded. The progress
// count's first read and the copy's first take start once a frame showing the
// pick's outcome has been painted, and both still come.
class StartUpOrder : public StationFixture {
protected:
    bool loadInSetUp() const override { return false; }
    void configure(QSettings& s) override {
        StationFixture::configure(s);
        s.setValue(QStringLiteral("Offline/Enabled"), QStringLiteral("yes"));
    }
};

namespace {
std::atomic<int> g_framesAfterPick{-1};
std::atomic<int> g_framesAtFirstCopyStatement{-2};

// The paints of the window's widgets once the pick has ended.
class FrameCount : public QObject {
public:
    explicit FrameCount(QWidget* window) : m_window(window) { QApplication::instance()->installEventFilter(this); }
    ~FrameCount() override { QApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window && g_framesAfterPick.load() >= 0)
            ++g_framesAfterPick;
        return false;
    }

private:
    QWidget* m_window;
};
} // namespace

TEST_F(StartUpOrder, TheCountAndTheCopyStartAfterTheFirstFrameThatShowsThePick) {
    g_framesAfterPick = -1;
    g_framesAtFirstCopyStatement = -2;
    createWindow();
    StatementHookScope hook([](sqlite3*, const QString&) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::strcmp(name, "offline-copy") == 0) {
            int none = -2;
            g_framesAtFirstCopyStatement.compare_exchange_strong(none, g_framesAfterPick.load());
        }
    });
    FrameCount frames(window.get());
    int framesAtFirstRead = -2;
    QObject::connect(desk.get(), &Desk::serverPicked, window.get(), [] { g_framesAfterPick = 0; });
    QObject::connect(&desk->counter(), &ProgressCounter::readStarted, window.get(), [&framesAtFirstRead] {
        if (framesAtFirstRead == -2)
            framesAtFirstRead = g_framesAfterPick.load();
    });

    window->show();
    window->Form_Load();
    QElapsedTimer waited;
    waited.start();
    while ((!desk->counter().haveFigure() || !desk->core().offlineStatus().copyAge.isValid()) &&
           waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    EXPECT_TRUE(desk->counter().haveFigure()) << "the figure was never read";
    EXPECT_TRUE(desk->core().offlineStatus().copyAge.isValid()) << "the copy was never taken";
    EXPECT_GE(framesAtFirstRead, 1) << "-1: read before the pick ended; 0: before its frame";
    EXPECT_GE(g_framesAtFirstCopyStatement.load(), 1) << "-1: taken before the pick ended; 0: before its frame";
}
