// The window closed while the event's server is frozen mid-session (no bytes
// either way, as behind a pulled cable) and statements hang on the link: the
// desk's scan, the progress count read after a verdict, the copy's update.
// Closing takes under a second whatever they wait for, with the offline copy
// kept (the scan was given up for the copy) and without it (the scan waits
// for the server, up to its limit).
#include "desk/DeskCore.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "tds/TdsStationFixture.h"

#include <QElapsedTimer>
#include <QLineEdit>

namespace {

class CloseOnFrozenLink : public TdsStationFixture, public ::testing::WithParamInterface<bool> {
protected:
    void configure(QSettings& s) override {
        TdsStationFixture::configure(s);
        s.setValue(QStringLiteral("Offline/Enabled"), GetParam() ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    // The progress count reads on its own login too.
    bool countsProgress() const override { return true; }

    void runFor(qint64 ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

TEST_P(CloseOnFrozenLink, ClosingTakesUnderASecondWhileStatementsHang) {
    scan(codes.valid);
    settle();
    ASSERT_FALSE(remark().startsWith(QStringLiteral("Erro"))) << remark().toStdString();
    server->freeze(true);
    codeFieldOf(*window)->setText(codes.moreValid.value(0));
    releaseEnter(*window);
    // With the copy, its verdict comes after the switch and the count is
    // asked for; without it, the scan still waits for the server.
    runFor(2500);
    ASSERT_FALSE(desk->idle()) << "nothing hangs on the link: the test shows nothing";
    QElapsedTimer closing;
    closing.start();
    closeStation();
    const qint64 tookMs = closing.elapsed();
    server->freeze(false);
    EXPECT_LT(tookMs, 1000);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCopy, CloseOnFrozenLink, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OfflineCopy" : "ServerOnly"; });

} // namespace
