#include "station/StationApp.h"

#include "db/JobThread.h"
#include "desk/Desk.h"
#include "desk/Settings.h"
#include "sound/Sound.h"
#include "report/GeneralErrorReporting.h"
#include "report/StationLog.h"
#include "station/StationLogging.h"
#include "station/StationWindow.h"
#include "values/UserLocale.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {
// How long the close waits for a driver given up at the close before the
// process ends without it.
constexpr std::chrono::milliseconds kThreadsEndWithin{150};
// How often the memory the desk has freed goes back to the system.
constexpr std::chrono::seconds kTrimPeriod{30};
} // namespace

void SetUpProcessMemory() {
    // glibc gives each thread that allocates an arena of its own (up to eight
    // per core), and what a thread frees stays in its arena: the desk's, the
    // database's, the copy's and the readers' threads would each keep theirs.
    // They seldom allocate at once; two arenas serve them (5 MB less after
    // 10,000 scans with the copy kept, see bench_scan).
    ::mallopt(M_ARENA_MAX, 2);
}

void TrimFreedMemory() {
    // Free pages inside the heaps too, not only at their ends.
    ::malloc_trim(0);
}

int RunStation(QApplication& app, const Settings& settings) {
    // Before any thread starts: the desk's and the copy's threads word values too.
    setUpUserLocale();
    // ~/.local/share/pickup-station/station.log, beside the system log.
    const QString logFile = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                            QStringLiteral("/station.log");
    StationLog::install(logFile);
    GeneralErrorReporting::install(logFile);
    settings.checkPasswordFilePermissions();

    int rc = 0;
    {
        FolderSounds sounds;
        Desk desk(settings, sounds);
        StationWindow window(desk);
        window.show();
        // Start-up runs once the window is on screen, so that a server that
        // takes long to answer leaves a visible window behind its progress line.
        QTimer::singleShot(0, &window, [&window] { window.Form_Load(); });
        QTimer trim;
        QObject::connect(&trim, &QTimer::timeout, &trim, [] { TrimFreedMemory(); });
        trim.start(kTrimPeriod);
        rc = app.exec();
    }

    // No thread runs on past main. The desk's and the readers' threads have
    // ended; what may remain are drivers given up at the close (a login, or
    // a statement on a link that froze), which end within their own
    // timeouts, up to tens of seconds. Every handout and journal line is on
    // disk by now, and nothing a driver still holds was committed: rather
    // than keep a closed station's process alive, or tear the libraries down
    // under them, the process ends here.
    if (!JobThread::joinAll(kThreadsEndWithin)) {
        qCInfo(lcStation) << JobThread::running() << "driver thread(s) still waiting at the close: ending now";
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
