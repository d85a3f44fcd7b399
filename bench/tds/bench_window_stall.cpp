// How long the window's thread is away while the desk waits on a database
// that does not answer: a TDS server frozen mid-session (no bytes either way,
// as behind a pulled cable) and the embedded file held locked for 12 s by
// another program. A 5 ms timer on the window's thread measures every gap.
//
//   bench_window_stall
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "desk/DeskCore.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "desk/ServerSelection.h"
#include "common/StationInput.h"
#include "common/StationInput.h"
#include "tds/TdsServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Result of one watched scan: the longest time between two ticks of the window's thread, and the
// time from Enter until the desk's core is idle.
struct Stall {
    qint64 longestGapMs = 0;
    qint64 scanMs = 0;
};

// One scan, the window's loop running as the application's would.
Stall scanWatched(StationWindow& w, Desk& desk, const QString& code) {
    // Each 5 ms tick stores the time since the previous tick, so a thread blocked for 400 ms shows
    // a gap of about 400. PreciseTimer keeps the interval from being coarsened. The tick starts
    // after the code is set, and since is restarted at Enter, so typing is not measured.
    QElapsedTimer since, scan;
    Stall s;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    since.start();
    // No context object is given; the connection ends when the local tick is destroyed at return.
    QObject::connect(&tick, &QTimer::timeout, [&] { s.longestGapMs = std::max(s.longestGapMs, since.restart()); });
    codeFieldOf(w)->setText(code);
    QApplication::processEvents();
    tick.start();
    since.restart();
    scan.start();
    releaseEnter(w);
    while (!desk.core().idle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    s.scanMs = scan.elapsed();
    tick.stop();
    return s;
}

// Shows the window, runs Form_Load and pumps events until the desk's core is idle, so each
// measured scan starts on a connected window.
void settleStart(StationWindow& w, Desk& desk) {
    w.show();
    w.Form_Load();
    while (!desk.core().idle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Warnings are muted too, so failed or slow attempts do not flood the output.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    // The TDS part uses moreValid entries 0 and 1; the locked-file loop takes one code per scan,
    // from entry 2 on.
    const DemoCodes codes = createDemoDatabase(db, 100);
    QDir().mkpath(dir.filePath(QStringLiteral("Vekta Software")));
    const QString ini = dir.filePath(QStringLiteral("s.ini"));

    // ---- a frozen TDS server
    {
        const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
        TdsServer server({db, dir.filePath(QStringLiteral("tds.log")), password});
        if (!server.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(server.why()));
            return 1;
        }
        {
            QSettings s(ini, Settings::format());
            s.setValue(QStringLiteral("Servers/Principal"), server.dataSource());
            s.setValue(QStringLiteral("Database/Password"), password);
            s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
        }
        StationParts parts(ini);
        StationWindow w(parts.desk);
        settleStart(w, parts.desk);
        // An unmeasured first scan warms the session, so the frozen scan meets a live, already
        // prepared connection.
        scanWatched(w, parts.desk, codes.moreValid.value(0));
        // While frozen the server passes no bytes either way; it is thawed once the measured scan
        // has ended.
        server.freeze(true);
        const Stall s = scanWatched(w, parts.desk, codes.moreValid.value(1));
        server.freeze(false);
        std::printf("frozen TDS link: scan ended after %lld ms; longest gap of the window's thread %lld ms\n",
                    static_cast<long long>(s.scanMs), static_cast<long long>(s.longestGapMs));
        w.close();
        // Waits for the whole desk, not just its core, to be idle before the parts are destroyed
        // at the end of the block.
        while (!parts.desk.idle())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // ---- the embedded file locked by another program for 12 s
    {
        {
            QSettings s(ini, Settings::format());
            // Only the server entry changes, to the demo file itself; the other keys written above
            // remain.
            s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
        }
        StationParts parts(ini);
        StationWindow w(parts.desk);
        settleStart(w, parts.desk);
        sqlite3* other = nullptr;
        // A second connection starts BEGIN IMMEDIATE, which takes SQLite's reserved lock: other
        // connections can still read, but their writes wait or fail until the rollback below.
        sqlite3_open(db.toUtf8().constData(), &other);
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        QElapsedTimer held;
        held.start();
        qint64 longest = 0;
        int scans = 0;
        // Scans run back to back until 12 s have passed, so their number depends on how long each
        // one takes.
        while (held.elapsed() < 12000) {
            const Stall s = scanWatched(w, parts.desk, codes.moreValid.value(2 + scans++));
            longest = std::max(longest, s.longestGapMs);
            std::printf("locked file: scan %d ended after %lld ms\n", scans, static_cast<long long>(s.scanMs));
        }
        // The rollback releases the lock before the connection is closed.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        std::printf("locked file (12 s): longest gap of the window's thread %lld ms over %d scans\n",
                    static_cast<long long>(longest), scans);
        w.close();
        while (!parts.desk.idle())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return 0;
}
