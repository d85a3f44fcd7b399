// The database part of an accepted pickup (registration query + stamp) on a
// large demo database, through Connection and, in the same run, through the
// sqlite3 C API directly on the same file. Connection copies every commit
// into the file at once; the direct side is measured both without that copy
// and with it (the same work, so the fair comparison). Prints the ratios of
// the medians, wall time and the process's CPU time (every thread, so the
// database thread's share counts too).
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "db/SqliteFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
#include "pickup/PickupQueries.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>

namespace {

const QByteArray kQueryText = PickupQueries::Registration.toUtf8();
const QByteArray kStampText = PickupQueries::StampRegistration.toUtf8();
const char* const kQuery = kQueryText.constData();
const char* const kStamp = kStampText.constData();

QString g_path;
int g_rows = 1000000;
int g_next = 0; // every iteration of either side takes a fresh, uncollected code
Connection* g_cn = nullptr; // the connection main opens

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU time of every thread of the process per iteration, in ns: the
// library's own CPU column counts the calling thread only.
class ProcessCpu {
public:
    explicit ProcessCpu(benchmark::State& state) : m_state(state), m_start(processCpuSeconds()) {}
    ~ProcessCpu() {
        if (m_state.iterations() > 0)
            m_state.counters["process_cpu_ns"] =
                (processCpuSeconds() - m_start) * 1e9 / double(m_state.iterations());
    }

private:
    benchmark::State& m_state;
    double m_start;
};

bool nextCode(benchmark::State& state, int& i) {
    if (g_next >= g_rows) {
        state.SkipWithError("ran out of uncollected codes; raise PICKUP_BENCH_ROWS");
        return false;
    }
    i = g_next++;
    return true;
}

void BM_PickupThroughConnection(benchmark::State& state) {
    Connection& cn = *g_cn;
    const QString query = QString::fromLatin1(kQuery);
    const QString stamp = QString::fromLatin1(kStamp);
    ProcessCpu cpu(state);
    for (auto _ : state) {
        int i = 0;
        if (!nextCode(state, i))
            break;
        auto rs = cn.Execute(query, {LargeCode(i)});
        const Value id = rs->Fields(QStringLiteral("inscricao_id"));
        qint64 changed = 0;
        cn.Execute(stamp, {id}, &changed);
        if (changed != 1) {
            state.SkipWithError("stamp changed no row");
            break;
        }
    }
}

struct Direct {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    sqlite3_stmt* stamp = nullptr;
    ~Direct() {
        sqlite3_finalize(query);
        sqlite3_finalize(stamp);
        sqlite3_close_v2(db);
    }
};

// checkpoint: copy each commit into the file as Connection does.
void pickupDirect(benchmark::State& state, bool checkpoint) {
    Direct d;
    const QByteArray file = QFile::encodeName(g_path);
    if (sqlite3_open_v2(file.constData(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        !SqliteFunctions::registerServerFunctions(d.db) ||
        sqlite3_exec(d.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(d.db, kQuery, -1, &d.query, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(d.db, kStamp, -1, &d.stamp, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database directly");
        return;
    }
    sqlite3_busy_timeout(d.db, 5000);
    // The lookup reads the server's clock first: the id is found by name.
    int idColumn = -1;
    for (int c = 0; c < sqlite3_column_count(d.query); ++c)
        if (std::strcmp(sqlite3_column_name(d.query, c), "inscricao_id") == 0)
            idColumn = c;
    if (idColumn < 0) {
        state.SkipWithError("the lookup has no inscricao_id column");
        return;
    }
    char code[32];
    ProcessCpu cpu(state);
    for (auto _ : state) {
        int i = 0;
        if (!nextCode(state, i))
            break;
        const int len = std::snprintf(code, sizeof code, "LG%07d", i);
        sqlite3_bind_text(d.query, 1, code, len, SQLITE_STATIC);
        sqlite3_int64 id = -1;
        size_t bytes = 0;
        while (sqlite3_step(d.query) == SQLITE_ROW) {
            // Read every column, as the window reads every field.
            const int n = sqlite3_column_count(d.query);
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(d.query, c) == SQLITE_TEXT)
                    bytes += size_t(sqlite3_column_bytes(d.query, c)) +
                             (sqlite3_column_text(d.query, c) != nullptr);
                else
                    bytes += size_t(sqlite3_column_int64(d.query, c));
            }
            id = sqlite3_column_int64(d.query, idColumn);
        }
        sqlite3_reset(d.query);
        benchmark::DoNotOptimize(bytes);
        sqlite3_bind_int64(d.stamp, 1, id);
        const int rc = sqlite3_step(d.stamp);
        sqlite3_reset(d.stamp);
        if (rc != SQLITE_DONE || sqlite3_changes(d.db) != 1) {
            state.SkipWithError("stamp changed no row");
            break;
        }
        if (checkpoint)
            sqlite3_wal_checkpoint_v2(d.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

void BM_PickupDirectSqlite(benchmark::State& state) {
    pickupDirect(state, false);
}

void BM_PickupDirectSqliteCheckpointed(benchmark::State& state) {
    pickupDirect(state, true);
}

// The registration query alone: no commit, so no wait for the disk, which
// shows what the database thread and the value conversion add.
void BM_QueryThroughConnection(benchmark::State& state) {
    Connection& cn = *g_cn;
    const QString query = QString::fromLatin1(kQuery);
    int i = 0;
    ProcessCpu cpu(state);
    for (auto _ : state) {
        auto rs = cn.Execute(query, {LargeCode(i++ % g_rows)});
        benchmark::DoNotOptimize(rs->Fields(QStringLiteral("inscricao_id")));
    }
}

void BM_QueryDirectSqlite(benchmark::State& state) {
    Direct d;
    const QByteArray file = QFile::encodeName(g_path);
    if (sqlite3_open_v2(file.constData(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        !SqliteFunctions::registerServerFunctions(d.db) ||
        sqlite3_prepare_v2(d.db, kQuery, -1, &d.query, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database directly");
        return;
    }
    char code[32];
    int i = 0;
    ProcessCpu cpu(state);
    for (auto _ : state) {
        const int len = std::snprintf(code, sizeof code, "LG%07d", i++ % g_rows);
        sqlite3_bind_text(d.query, 1, code, len, SQLITE_STATIC);
        size_t bytes = 0;
        while (sqlite3_step(d.query) == SQLITE_ROW) {
            const int n = sqlite3_column_count(d.query);
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(d.query, c) == SQLITE_TEXT)
                    bytes += size_t(sqlite3_column_bytes(d.query, c)) +
                             (sqlite3_column_text(d.query, c) != nullptr);
                else
                    bytes += size_t(sqlite3_column_int64(d.query, c));
            }
        }
        sqlite3_reset(d.query);
        benchmark::DoNotOptimize(bytes);
    }
}

// The same query through Qt's SQLite driver on the calling thread: splits
// the cost of Connection into driver work and the hop to its thread.
void BM_QueryQtSameThread(benchmark::State& state) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("same-thread"));
        db.setDatabaseName(g_path);
        if (!db.open()) {
            state.SkipWithError("cannot open through Qt");
            return;
        }
        sqlite3* handle = *static_cast<sqlite3* const*>(db.driver()->handle().constData());
        SqliteFunctions::registerServerFunctions(handle);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QString::fromLatin1(kQuery));
        int i = 0;
        ProcessCpu cpu(state);
        for (auto _ : state) {
            q.bindValue(0, LargeCode(i++ % g_rows));
            q.exec();
            while (q.next())
                for (int c = 0; c < 11; ++c)
                    benchmark::DoNotOptimize(q.value(c));
            q.finish();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("same-thread"));
}

// A fixed count, so that repetitions (--benchmark_repetitions) cannot run out
// of uncollected codes: each pickup uses one up.
constexpr int kPickups = 20000;
BENCHMARK(BM_PickupThroughConnection)->UseRealTime()->Iterations(kPickups);
BENCHMARK(BM_PickupDirectSqlite)->UseRealTime()->Iterations(kPickups);
BENCHMARK(BM_PickupDirectSqliteCheckpointed)->UseRealTime()->Iterations(kPickups);
BENCHMARK(BM_QueryThroughConnection)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_QueryDirectSqlite)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_QueryQtSameThread)->UseRealTime()->MinTime(1.0);

// Keeps the real-time median (or the single run) of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            if (r.run_type == Run::RT_Aggregate || !medians.count(r.run_name.function_name)) {
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
                const auto cpu = r.counters.find("process_cpu_ns");
                if (cpu != r.counters.end())
                    cpuMedians[r.run_name.function_name] = cpu->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> cpuMedians; // ns of process CPU per iteration
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("PICKUP_BENCH_ROWS"))
        g_rows = qEnvironmentVariableIntValue("PICKUP_BENCH_ROWS");
    g_path = QDir::temp().filePath(QStringLiteral("pickup-pickup-bench.db"));
    QElapsedTimer t;
    t.start();
    createDemoDatabase(g_path, g_rows);
    std::printf("demo database with %d extra registrations made in %.2f s\n", g_rows, t.nsecsElapsed() / 1e9);

    Connection cn;
    g_cn = &cn;
    cn.setConnectionString(QStringLiteral("Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=sqlite:") +
                           g_path);
    cn.Open();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    cn.Close();

    const auto ratio = [&](const char* label, const char* oursName, const char* directName) {
        const auto ours = reporter.medians.find(oursName);
        const auto direct = reporter.medians.find(directName);
        if (ours == reporter.medians.end() || direct == reporter.medians.end() || direct->second <= 0) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: wall Connection %.2f us, direct sqlite3 %.2f us, ratio %.3f", label, ours->second / 1000.0,
                    direct->second / 1000.0, ours->second / direct->second);
        const double oursCpu = reporter.cpuMedians[oursName], directCpu = reporter.cpuMedians[directName];
        if (directCpu > 0)
            std::printf("; process CPU %.2f us against %.2f us, ratio %.3f", oursCpu / 1000.0, directCpu / 1000.0,
                        oursCpu / directCpu);
        std::printf("\n");
    };
    ratio("pickup (query + stamp, each commit copied into the file; target <= 1.3)", "BM_PickupThroughConnection",
          "BM_PickupDirectSqliteCheckpointed");
    ratio("pickup against the direct API without the copy", "BM_PickupThroughConnection", "BM_PickupDirectSqlite");
    ratio("query alone", "BM_QueryThroughConnection", "BM_QueryDirectSqlite");
    return 0;
}
