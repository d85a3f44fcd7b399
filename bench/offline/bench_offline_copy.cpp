// The desk's offline side on a 1,000,000-registration event, embedded engine:
// the copy's file size, a full take and a refresh (statements and rows read
// on the server, wall time), and a provisional verdict per code (p50/p99).
//
//   build/bench/bench_offline_copy [registrations] [changed]
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "offline/OfflineCopyKeeper.h"
#include "offline/OfflineDecision.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineOutbox.h"
#include "offline/OfflineReplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <cstdio>
#include <random>
#include <vector>

namespace {

QString connectionString(const QString& path) {
    // A bench database: the password is a placeholder, never a real one.
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=bench;Password=bench;"
                          "Initial Catalog=Maratona;Data Source=sqlite:") +
           path + QStringLiteral(";Connect Timeout=15");
}

// The kernel's high-water mark of resident memory (VmHWM), reset by writing
// 5 to clear_refs, so that the take's own peak is measured, not the
// database's making before it.
void resetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double statusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble();
    return 0;
}

double peakMemoryKiB() {
    return statusKiB("VmHWM:");
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void printStats(const char* what, const OfflineEventCopy::Stats& s, qint64 ms) {
    std::printf("%-34s %8lld ms  %4d statements  %9lld rows read\n", what, static_cast<long long>(ms),
                s.statements, static_cast<long long>(s.rowsRead));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int registrations = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int changed = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    QElapsedTimer t;
    t.start();
    createDemoDatabase(db, registrations);
    std::printf("event database: %d extra registrations, made in %lld ms\n", registrations,
                static_cast<long long>(t.elapsed()));

    Connection cn;
    cn.setConnectionString(connectionString(db));
    cn.Open();

    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dir.filePath(QStringLiteral("desk"))));
    ::malloc_trim(0);
    resetPeakMemory();
    const double before = statusKiB("VmRSS:");
    t.restart();
    const OfflineEventCopy::Stats taken = copy.take(cn);
    printStats("full take", taken, t.elapsed());
    std::printf("resident memory: %.1f MB before the take, peak %.1f MB during it\n", before / 1024.0,
                peakMemoryKiB() / 1024.0);
    std::printf("copy file size: %.1f MB\n", double(QFileInfo(copy.path()).size()) / 1e6);

    auto stampSome = [&](int offset) {
        cn.Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE "
                                  "inscricao_id >= ? AND inscricao_id < ?"),
                   {Value(qint64(1000000 + offset)), Value(qint64(1000000 + offset + changed))});
    };
    // Without the index on the stamp time (an event database made before
    // it), each refresh reads the whole table on the server; with it, a range.
    for (const bool indexed : {false, true}) {
        cn.Execute(indexed ? QStringLiteral("CREATE INDEX ix_inscricoes_entregues ON tbMaratonas_Inscricoes "
                                            "(pickup_code_checked)")
                           : QStringLiteral("DROP INDEX ix_inscricoes_entregues"));
        const char* how = indexed ? "indexed" : "no index";
        t.restart();
        const OfflineEventCopy::Stats idle = copy.refresh(cn);
        printStats(QStringLiteral("refresh, nothing changed, %1").arg(QLatin1String(how)).toUtf8().constData(),
                   idle, t.elapsed());
        stampSome(indexed ? changed : 0);
        t.restart();
        const OfflineEventCopy::Stats refreshed = copy.refresh(cn);
        printStats(QStringLiteral("refresh, %1 stamped, %2").arg(changed).arg(QLatin1String(how)).toUtf8().constData(),
                   refreshed, t.elapsed());
    }

    // What the keeper's refresh costs the server at its period, for 1 and for
    // 30 desks, each handing out a bib every 6 s (5 stamps a second at 30
    // desks): a refresh reads the stamps of the last `overlap` and the
    // groups. Statements and rows read per second over all desks; the time
    // is this engine's, for scale.
    {
        const double period = double(OfflineCopyKeeper::kPeriod.count()) / 1000.0;
        const double overlap = double(OfflineEventCopy::Options{}.overlap.count());
        std::printf("keeper period %.0f s, overlap %.0f s\n", period, overlap);
        for (const int desks : {1, 30}) {
            cn.Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = NULL WHERE "
                                      "pickup_code_checked IS NOT NULL AND inscricao_id >= 1000000"));
            const int recent = int(std::ceil(desks / 6.0 * (overlap + period)));
            cn.Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE "
                                      "inscricao_id >= ? AND inscricao_id < ?"),
                       {Value(qint64(1200000)), Value(qint64(1200000 + recent))});
            copy.refresh(cn);
            std::vector<double> ms;
            OfflineEventCopy::Stats one;
            for (int i = 0; i < 20; ++i) {
                QElapsedTimer r;
                r.start();
                one = copy.refresh(cn);
                ms.push_back(double(r.nsecsElapsed()) / 1e6);
            }
            std::printf("%2d desk(s): a refresh %d statements, %lld rows, p50 %.1f ms (server and copy write, this "
                        "engine); on the server: %.1f statements/s, %.0f rows/s, %.1f refresh-ms/s\n",
                        desks, one.statements, static_cast<long long>(one.rowsRead), percentile(ms, 0.5),
                        desks * one.statements / period, desks * double(one.rowsRead) / period,
                        desks * percentile(ms, 0.5) / period);
        }
    }

    // Provisional verdicts for random codes of the event, on a warm copy.
    OfflineCopyReader reader(copy.path());
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dir.filePath(QStringLiteral("desk"))));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, registrations - 1);
    std::vector<double> decide;
    const QDateTime now = OfflineClock::localCivilNow();
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString code = LargeCode(pick(random));
        QElapsedTimer one;
        one.start();
        const OfflineVerdict v = OfflineDecision::decide(code, reader, outbox, now);
        decide.push_back(double(one.nsecsElapsed()) / 1000.0);
        accepted += v.verdict.kind == Verdict::Kind::Accepted;
    }
    std::printf("provisional decision: p50 %.1f us  p99 %.1f us  (%zu codes, %d accepted)\n",
                percentile(decide, 0.5), percentile(decide, 0.99), decide.size(), accepted);

    // Handing out: the decision plus the durable outbox write.
    OfflineDesk desk(reader, outbox, QStringLiteral("bench"));
    std::vector<double> scans;
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer one;
        one.start();
        desk.scan(LargeCode(registrations - 1 - i));
        scans.push_back(double(one.nsecsElapsed()) / 1000.0);
    }
    std::printf("provisional handout (decide + durable append): p50 %.0f us  p99 %.0f us  (%zu codes)\n",
                percentile(scans, 0.5), percentile(scans, 0.99), scans.size());

    OfflineConflictFile conflicts(dir.filePath(QStringLiteral("desk")));
    t.restart();
    const OfflineReplay::Report r = OfflineReplay(cn, outbox, conflicts).run();
    std::printf("replay of %d handouts: %lld ms, %d statements, %d conflicts\n", r.sent,
                static_cast<long long>(t.elapsed()), r.statements, r.conflicts);
    cn.Close();
    return 0;
}
