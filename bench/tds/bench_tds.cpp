// The station through QODBC, unixODBC and FreeTDS against the TDS test server
// (offscreen window, no sound device):
//  - requests per verdict, counted by the server, once the statements of the
//    session are warm;
//  - Enter to painted verdict, median and p99, with 0, 5 and 30 ms of one-way
//    latency added to every packet in both directions (a round trip of one
//    packet each way then costs twice that);
//  - process launch and window creation to connected window, and the CPU the station uses while
//    an open trickles in at one byte a second.
//
//   bench_tds [scans=100]
#include "desk/DeskCore.h"
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "desk/ServerSelection.h"
#include "common/StationInput.h"
#include "common/StationInput.h"
#include "tds/TdsServer.h"
#include "values/ComboBox.h"

#include <QCoreApplication>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {
// Median and 99th percentile of a set of timings, both in milliseconds.
struct Stats {
    double median, p99;
};

// Takes its own copy, sorts it and picks the sample at index floor(q × (n − 1)). With 10 samples
// the median is index 4 (the fifth smallest) and p99 is index size_t(8.91) = 8, so with so few
// samples p99 is the second largest, not the maximum. Callers must pass at least one sample, which
// is why the launch list is checked for emptiness first.
Stats stats(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return double(ns[size_t(q * double(ns.size() - 1))]) / 1e6; };
    return {at(0.5), at(0.99)};
}

// User plus system CPU time of the whole process so far, in seconds. RUSAGE_SELF covers every
// thread, so work the desk does off the window's thread counts too.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads the fill of the control named Shape1, assumed to be a Shape, and names the three verdict
// colours. Any other fill comes back as its colour name, such as "#rrggbb", so an unexpected panel
// still shows in the table.
QString colourOf(StationWindow& w) {
    const QColor c = static_cast<Shape*>(w.control(QStringLiteral("Shape1")))->FillColor();
    if (c == VerdictColors::AcceptedGreen)
        return QStringLiteral("green");
    if (c == VerdictColors::CollectedRed)
        return QStringLiteral("red");
    if (c == VerdictColors::RefusalOrange)
        return QStringLiteral("orange");
    return c.name();
}

// Events are processed between setText and Enter so the field's change is handled before the key.
// The wait then pumps with WaitForMoreEvents until the desk's core is idle, sleeping between
// events rather than spinning, so the bench does not take CPU from the work it waits on.
void scan(StationWindow& w, Desk& desk, const QString& code) {
    codeFieldOf(w)->setText(code);
    QApplication::processEvents();
    releaseEnter(w);
    while (!desk.core().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication exists, since the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Debug and info logging is muted so the printed tables are not interleaved with log lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // At least 10 scans: an argument of 5 gives 10, and no argument gives 100.
    const int scans = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    // Leaves room for the fresh codes taken below, one per scan. With scans=100 that is 1
    // collected + 2 accepted + 100 + 100 + 25 timed + 3 closing scans = 231, against 400 codes
    // made.
    const DemoCodes codes = createDemoDatabase(db, 3 * scans + 100);
    QDir().mkpath(dir.filePath(QStringLiteral("Vekta Software")));
    // A new password each run goes to both the server and the settings, so the station can log in
    // only through the settings written here.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    TdsServer server({db, dir.filePath(QStringLiteral("tds.log")), password});
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.why()));
        return 1;
    }
    // Settings for the in-process windows: the principal server is the TDS server's data source.
    // The same file is later copied for the launched program.
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), server.dataSource());
        s.setValue(QStringLiteral("Database/Password"), password);
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
    }
    // One set of parts serves every in-process window below; each window is built on the same
    // desk.
    StationParts parts(ini);

    // ---- window creation to connected window
    std::vector<qint64> starts;
    // Ten windows, each timed from construction through Form_Load until the desk's core is idle
    // and the events left over after that are handled. Any start that ends without an open
    // connection stops the bench with exit code 1.
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        auto w = std::make_unique<StationWindow>(parts.desk);
        w->show();
        w->Form_Load();
        while (!parts.desk.core().idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Handles what was posted after the core went idle, such as paints, so it is part of the
        // time.
        QApplication::processEvents();
        starts.push_back(t.nsecsElapsed());
        if (parts.desk.servers().connection().State() != adStateOpen) {
            std::fprintf(stderr, "the window did not connect\n");
            return 1;
        }
        // Closed before the next window is built on the same desk.
        w->close();
    }
    const Stats start = stats(starts);
    std::printf("window created -> connected (Form_Load): median %.1f ms  p99 %.1f ms  (10 starts)\n",
                start.median, start.p99);

    // ---- process launch to connected window: the installed program's
    // start-up, seen from the server (the screen-font query follows the open)
    {
        // The launched program gets XDG_CONFIG_HOME=config, so its settings are read from
        // config/pickup-station/pickup-station.ini, a copy of the file above.
        const QString config = dir.filePath(QStringLiteral("config"));
        QDir().mkpath(config + QStringLiteral("/pickup-station"));
        const QString stationIni = config + QStringLiteral("/pickup-station/pickup-station.ini");
        QFile::copy(ini, stationIni);
        // The copy holds the database password, so only its owner may read or write it.
        QFile::setPermissions(stationIni, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        std::vector<qint64> launches;
        for (int i = 0; i < 5; ++i) {
            // Baseline count of statements naming tbConfig that the server has seen; a launch
            // counts as connected once the count grows past it.
            const qsizetype before = server.sqlTexts().filter(QStringLiteral("tbConfig")).size();
            QProcess station;
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            e.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
            e.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
            station.setProcessEnvironment(e);
            station.setStandardOutputFile(QProcess::nullDevice());
            station.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer t;
            t.start();
            station.start(QStringLiteral(PICKUP_BINARY_DIR "/bin/pickup-station"), {});
            bool connected = false;
            // Polls every 2 ms for up to 30 s, or until the process exits. A launch that never
            // connects is left out, so fewer than five launches may be reported.
            while (!connected && t.elapsed() < 30000 && station.state() != QProcess::NotRunning) {
                connected = server.sqlTexts().filter(QStringLiteral("tbConfig")).size() > before;
                if (!connected)
                    QThread::msleep(2);
            }
            if (connected)
                launches.push_back(t.nsecsElapsed());
            // Killed once connected, since only the time to connection is measured.
            station.kill();
            station.waitForFinished();
        }
        if (launches.empty()) {
            std::printf("process launch -> connected window: the program never connected\n");
        } else {
            const Stats launch = stats(launches);
            std::printf(
                "process launch -> connected window (font query at the server): median %.1f ms  p99 %.1f "
                "ms  (%zu launches)\n",
                launch.median, launch.p99, launches.size());
        }
    }

    // The window for the rest of the run, started and settled the same way as the ten timed ones.
    StationWindow window(parts.desk);
    window.show();
    window.Form_Load();
    while (!parts.desk.core().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();

    // ---- requests per verdict (the second of each kind, statements warm)
    int next = 0;
    // Each call gives the next LargeCode, so no fresh code is scanned twice.
    auto fresh = [&] { return LargeCode(next++); };
    struct Kind {
        const char* name;
        std::function<QString()> code;
    };
    // Scanned now, before the table, so both rounds of the "already collected" kind find this code
    // already taken.
    const QString collectedCode = fresh();
    scan(window, parts.desk, collectedCode);
    // groupIndex moves on each call, so the first round scans codes.group and the counted second
    // round scans codes.groupEmpty.
    const QStringList groups{codes.group, codes.groupEmpty};
    int notFoundRound = 0;
    int groupIndex = 0;
    // Each kind's function is called once per round. Round 0 warms the session's statements and is
    // discarded; only round 1 is printed. The not-found text is repeated once, then twice, so its
    // second code is exactly twice as long.
    const Kind kinds[] = {
        {"accepted", fresh},
        // Each longer than any before: a longer code must not prepare again.
        {"not found", [&] { return QStringLiteral("NAO-EXISTE-%1").arg(QUuid::createUuid().toString()).repeated(++notFoundRound); }},
        {"cancelled", [&] { return codes.cancelled; }},
        {"already collected", [&] { return collectedCode; }},
        {"group accepted", [&] { return groups.value(groupIndex++); }},
    };
    std::printf("\nrequests per verdict, counted by the server (second scan of each kind; the not-found "
                "code of the second scan is twice as long as the first):\n");
    std::printf("  %-18s %-7s %8s %9s %8s %10s %12s %10s %8s %8s\n", "verdict", "panel", "requests", "prepexec",
                "execute", "unprepare", "transaction", "reprepared", "probes", "prepares");
    for (const Kind& k : kinds) {
        for (int round = 0; round < 2; ++round) {
            const QString code = k.code();
            // Statistics are reset and the statement log marked before each scan, so the counts
            // and probes below cover that scan alone.
            server.command(QStringLiteral("reset_stats"));
            const qsizetype mark = server.sqlTexts().size();
            scan(window, parts.desk, code);
            if (round == 0)
                continue;
            const QJsonObject s = server.stats();
            // Begin, commit and rollback requests summed into a single transaction column.
            const int tm = s.value(QStringLiteral("tm_begin")).toInt() +
                           s.value(QStringLiteral("tm_commit")).toInt() +
                           s.value(QStringLiteral("tm_rollback")).toInt();
            // Statements of this scan alone that contain @@TRANCOUNT, counted from the mark
            // onward.
            const int probes = int(server.sqlTexts().mid(mark).filter(QStringLiteral("@@TRANCOUNT")).size());
            std::printf("  %-18s %-7s %8d %9d %8d %10d %12d %10d %8d %8d\n", k.name, qPrintable(colourOf(window)),
                        s.value(QStringLiteral("requests")).toInt(),
                        s.value(QStringLiteral("rpc_sp_prepexec")).toInt(),
                        s.value(QStringLiteral("rpc_sp_execute")).toInt(),
                        s.value(QStringLiteral("rpc_sp_unprepare")).toInt(), tm,
                        s.value(QStringLiteral("prepared_again")).toInt(), probes,
                        s.value(QStringLiteral("prepares")).toInt());
        }
    }

    // ---- Enter to painted verdict under latency
    std::printf("\nEnter -> painted verdict (%d scans each):\n", scans);
    // One-way delay added by the server for this pass. The 30 ms pass runs a quarter of the scans,
    // at least 10: 25 when scans=100.
    for (const int latency : {0, 5, 30}) {
        server.command(QStringLiteral("latency %1").arg(latency));
        const int n = latency == 30 ? std::max(10, scans / 4) : scans;
        std::vector<qint64> accepted, refused;
        int wrong = 0;
        // Each round times an accepted fresh code, then a not-found "NAO-i" code. The text is set
        // and its events handled before the timer starts, so only Enter to idle is timed.
        for (int i = 0; i < n; ++i) {
            const QString code = fresh();
            codeFieldOf(window)->setText(code);
            QApplication::processEvents();
            server.command(QStringLiteral("reset_stats"));
            QElapsedTimer t;
            t.start();
            releaseEnter(window);
            while (!parts.desk.core().idle())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            accepted.push_back(t.nsecsElapsed());
            // Counts accepted scans whose panel did not end green; any such scan flags the line.
            wrong += colourOf(window) != QLatin1String("green");

            codeFieldOf(window)->setText(QStringLiteral("NAO-%1").arg(i));
            QApplication::processEvents();
            t.start();
            releaseEnter(window);
            while (!parts.desk.core().idle())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            refused.push_back(t.nsecsElapsed());
        }
        // One more scan after a reset counts the requests of one accepted scan. The printed
        // estimate multiplies this by the round trip: 4 requests at 5 ms one-way would give 4 × 10
        // = 40 ms.
        server.command(QStringLiteral("reset_stats"));
        scan(window, parts.desk, fresh());
        const int trips = server.stat("requests");
        const Stats a = stats(accepted), r = stats(refused);
        std::printf(
            "  one-way %2d ms: accepted median %7.2f ms  p99 %7.2f ms | not found median %7.2f ms  p99 "
            "%7.2f ms | %d requests per accepted scan x %d ms round trip = %d ms%s\n",
            latency, a.median, a.p99, r.median, r.p99, trips, 2 * latency, trips * 2 * latency,
            wrong ? "  (SOME SCANS NOT GREEN)" : "");
    }
    // Latency is removed before the CPU measurement.
    server.command(QStringLiteral("latency 0"));

    // ---- CPU while an open trickles in: measured over ten seconds of it,
    // then the server is killed so that the remaining attempts fail at once.
    server.command(QStringLiteral("trickle 1"));
    // cpu stays 0 until the ten-second window ends; the wait below also gives up after 50 s.
    constexpr int kWindowMs = 10000;
    double cpu = 0;
    // Queued ahead of the reopen below, so the starting CPU reading is taken just before the
    // reopen begins. Ten seconds later the difference is stored and the server is killed.
    QTimer::singleShot(0, [&] {
        const double cpu0 = cpuSeconds();
        QTimer::singleShot(kWindowMs, [&, cpu0] {
            cpu = cpuSeconds() - cpu0;
            server.kill();
        });
    });
    // Choosing the first server again makes the desk open a new connection, which then receives
    // the trickling server's bytes.
    QTimer::singleShot(0, [&] { serverListOf(window)->setListIndex(0); }); // reopens through the trickle
    QElapsedTimer wall;
    wall.start();
    while (cpu == 0 && wall.elapsed() < 5 * kWindowMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf(
        "\nopen while the server trickles one byte a second: station CPU %.3f s in %.1f s = %.2f %% of one "
        "core\n",
        cpu, kWindowMs / 1000.0, 100 * cpu / (kWindowMs / 1000.0));
    // Closed before returning, while the application still exists.
    window.close();
    return 0;
}
