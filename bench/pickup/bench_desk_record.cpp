// What the desk's record costs: the progress count on a large database, a
// journal line per verdict, and Enter -> painted through the real window
// (offscreen, no sound device) with no record, with the journal only, and
// with the journal and the progress counter as the station runs it, and with
// the counter reading after every verdict (no gap between reads).
//
//   bench_desk_record [registrations=1000000] [scans=2000]
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "desk/DeskCore.h"
#include "desk/Desk.h"
#include "pickup/ProgressCounter.h"
#include "pickup/Journal.h"
#include "pickup/ProgressCounter.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "common/StationInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <vector>

namespace {
// Times are kept in nanoseconds; each field is reported in milliseconds.
struct Stats {
    double median, p99, max;
};

// Takes the samples by value and sorts that copy; it expects at least one sample. Each quantile is
// the sample at index floor(q*(n-1)): with 30 samples the median is index 14 and p99 is index 28,
// the second largest.
Stats stats(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return double(ns[size_t(q * double(ns.size() - 1))]) / 1e6; };
    return {at(0.5), at(0.99), double(ns.back()) / 1e6};
}

// This is CPU time for the whole process, so work on other threads during the read is counted too,
// unlike the wall time.
qint64 cpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Each statement gets its own engine handle, opened and closed around it, outside the station's
// Connection. A failing statement only prints the engine's message, and the bench goes on.
void sql(const QString& db, const char* text) {
    sqlite3* h = nullptr;
    sqlite3_open(QFile::encodeName(db).constData(), &h);
    char* error = nullptr;
    if (sqlite3_exec(h, text, nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "%s\n", error);
    sqlite3_free(error);
    sqlite3_close(h);
}

// The count query runs 31 times on one open connection, and 30 of the reads are timed. The
// delivered figure is validas minus por_entregar from the last read.
void countCost(const QString& db, const char* label) {
    Connection cn;
    cn.setConnectionString(QStringLiteral("Provider=x;Persist Security Info=False;User ID=u;Password=p;"
                                          "Initial Catalog=Maratona;Data Source=sqlite:") +
                           db + QStringLiteral(";Connect Timeout=15"));
    cn.Open();
    std::vector<qint64> wall, cpu;
    qint64 delivered = 0, valid = 0;
    for (int i = 0; i < 31; ++i) {
        QElapsedTimer t;
        const qint64 c0 = cpuNs();
        t.start();
        auto rs = cn.Execute(ProgressCounter::kQuery);
        const qint64 w = t.nsecsElapsed();
        const qint64 c = cpuNs() - c0;
        valid = rs->Fields(QStringLiteral("validas")).asInteger();
        delivered = valid - rs->Fields(QStringLiteral("por_entregar")).asInteger();
        if (i == 0)
            continue; // the first read warms the cache
        wall.push_back(w);
        cpu.push_back(c);
    }
    cn.Close();
    const Stats w = stats(wall), c = stats(cpu);
    std::printf(
        "count, %-22s delivered %7lld of %7lld: wall median %6.1f ms p99 %6.1f ms | cpu median %6.1f ms "
        "p99 %6.1f ms\n",
        label, (long long)delivered, (long long)valid, w.median, w.p99, c.median, c.p99);
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pickup-station-bench"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // std::atoi gives 0 for an argument that is not a number.
    const int registrations = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int scans = argc > 2 ? std::atoi(argv[2]) : 2000;

    // The cache file is named by the registration count, so each size is built once and reused by
    // later runs of the bench.
    const QString cache = QDir::tempPath() + QStringLiteral("/pickup-desk-record-bench-") +
                          QString::number(registrations) + QStringLiteral(".db");
    if (!QFileInfo::exists(cache)) {
        QElapsedTimer t;
        t.start();
        createDemoDatabase(cache, registrations);
        std::printf("created %s in %.1f s\n", qPrintable(cache), double(t.elapsed()) / 1000);
    }
    // The temporary directory, with every copy and journal below, is removed when main returns.
    QTemporaryDir dir;

    // ---- the count, as the event goes on
    {
        // The count works on a copy so that the stamping UPDATEs below never reach the cache,
        // which later runs and the event database reuse.
        const QString db = dir.filePath(QStringLiteral("count.db"));
        QFile::copy(cache, db);
        countCost(db, "none stamped");
        // Stamping the even ids gives about half; the steps go none, half, then all, so the count
        // is measured as collection advances.
        sql(db, "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = '2026-01-01 10:00:00.000' "
                "WHERE inscricao_id % 2 = 0");
        countCost(db, "half stamped");
        sql(db, "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = '2026-01-01 10:00:00.000'");
        countCost(db, "all stamped");
        QFile::remove(db);
    }

    // ---- a journal line on its own
    {
        Journal journal(dir.filePath(QStringLiteral("journal-alone")), QStringLiteral("desk-01"),
                        [] { return QStringLiteral("1 - Principal"); });
        // Every line records the same accepted verdict; only the code changes per line.
        Verdict v;
        v.kind = Verdict::Kind::Accepted;
        v.bib = QStringLiteral("101234");
        v.id = QStringLiteral("1001234");
        std::vector<qint64> ns;
        QElapsedTimer t;
        for (int i = 0; i < 20000; ++i) {
            v.code = LargeCode(i);
            // Only record() is inside the timed span.
            t.start();
            journal.record(v);
            ns.push_back(t.nsecsElapsed());
        }
        const Stats s = stats(ns);
        std::printf("journal line: median %.4f ms  p99 %.4f ms  max %.3f ms  (%zu lines)\n", s.median, s.p99,
                    s.max, ns.size());
    }

    // ---- Enter -> painted through the window
    const QString db = dir.filePath(QStringLiteral("event.db"));
    // The event database is a fresh copy of the cache, so none of the stamps made above are in it.
    QFile::copy(cache, db);
    QDir().mkpath(dir.filePath(QStringLiteral("Vekta Software")));
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
        s.setValue(QStringLiteral("Paths/Journal"), dir.filePath(QStringLiteral("journal")));
    }
    StationParts parts(ini);

    StationWindow window(parts.desk);
    window.show();
    window.Form_Load();
    // Start-up work is drained first so that none of it lands in the first scan's time.
    while (!parts.desk.core().idle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // next is never reset, so with scans=2000 the three runs accept codes 0-1999, 2000-3999 and
    // 4000-5999.
    int next = 0; // each accepted scan takes a fresh registration
    int reads = 0;
    // The count uses readStarted, so it records reads begun, whether or not they have finished.
    QObject::connect(&parts.desk.counter(), &ProgressCounter::readStarted, [&] { ++reads; });
    // everyVerdict: a counter told of each verdict in place of the station's.
    auto run = [&](const char* label, ProgressCounter* everyVerdict) {
        std::vector<qint64> accepted, refused;
        accepted.reserve(size_t(scans));
        QElapsedTimer t;
        const int readsBefore = reads;
        for (int i = 0; i < scans; ++i) {
            // Each step times one accepted scan and then one refused scan, so the two kinds see
            // the same state of the desk.
            for (auto* ns : {&accepted, &refused}) {
                codeFieldOf(window)->setText(ns == &accepted ? LargeCode(next++)
                                                          : QStringLiteral("NOPE-") + QString::number(i));
                // Runs what the last verdict queued: the count starts here.
                QApplication::processEvents();
                // The clock starts after the events left by the last verdict have run, so their
                // cost is kept out of this sample.
                t.start();
                releaseEnter(window);
                // The verdict is painted when it comes back from the desk.
                while (!parts.desk.core().idle())
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                ns->push_back(t.nsecsElapsed());
                // Told after the sample is stored, so the call itself falls outside the measured
                // span.
                if (everyVerdict)
                    everyVerdict->verdictGiven();
            }
        }
        const Stats a = stats(accepted), r = stats(refused);
        std::printf(
            "%-26s accepted: median %.3f ms p99 %.3f ms max %.3f ms | refused: median %.3f ms p99 %.3f "
            "ms max %.3f ms | counts %d\n",
            label, a.median, a.p99, a.max, r.median, r.p99, r.max, reads - readsBefore);
    };

    std::printf("registrations=%d scans=%d (x2: accepted and refused, interleaved)\n", registrations, scans);
    run("journal and counter", nullptr);
    {
        // The same count with no gap between reads.
        const QString plain = QStringLiteral("Provider=x;Persist Security Info=False;User ID=u;Password=p;"
                                             "Initial Catalog=Maratona;Data Source=sqlite:") +
                              db + QStringLiteral(";Connect Timeout=15");
        // It reads the same database file as the station, through its own connection string.
        ProgressCounter eager([plain] { return plain; }, 0);
        QObject::connect(&eager, &ProgressCounter::readStarted, [&] { ++reads; });
        // The station's counter is off, so the reads and their work in this run come only from the
        // eager counter. It is turned back on afterwards for the last run.
        parts.desk.counter().setEnabled(false);
        run("counter after every verdict", &eager);
        parts.desk.counter().setEnabled(true);
    }
    // Same setup as the first run, measured after the eager run, so the two can be compared.
    run("journal and counter (again)", nullptr);
    window.close();
    return 0;
}
