// Cost of the connection check on an open embedded connection: the probe
// statement through the database thread, plus the check's own bookkeeping.
#include "db/ConnectionWorker.h"
#include "demo-data/DemoData.h"
#include "db/Connection.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

QString g_path;

// The shared connection as the station holds it, made in main.
struct Shared {
    ConnectionSeal seal;
    Connection cn;
    ConnectionCheck check{cn, seal};
};
Shared* g_shared = nullptr;

void openShared() {
    const QString plain = QStringLiteral("Provider=SQLOLEDB.1;User ID=u;Password=p;Initial Catalog=Maratona;"
                                         "Data Source=sqlite:") +
                          g_path + QStringLiteral(";Connect Timeout=15");
    g_shared->check.setServer(g_shared->seal.seal(plain.toLatin1()));
    g_shared->cn.setConnectionString(plain);
    if (!g_shared->check.run().proceed() || g_shared->cn.State() != adStateOpen)
        qFatal("cannot open the demo database");
}

void BM_CheckOnOpenEmbedded(benchmark::State& state) {
    for (auto _ : state) {
        const CheckResult result = g_shared->check.run();
        benchmark::DoNotOptimize(result);
    }
    if (g_shared->cn.openCount() != 1)
        state.SkipWithError("the check reconnected during the benchmark");
}
BENCHMARK(BM_CheckOnOpenEmbedded)->UseRealTime();

void BM_ProbeStatementOnly(benchmark::State& state) {
    Connection& cn = g_shared->cn;
    const QString probe = ConnectionCheck::probeStatement(true);
    for (auto _ : state) {
        auto rs = cn.Execute(probe);
        benchmark::DoNotOptimize(rs);
    }
}
BENCHMARK(BM_ProbeStatementOnly)->UseRealTime();

// The bare round trip to a database thread and back, with nothing to do
// there: the connection's job queue against Qt's blocking queued call.
void BM_HopJobQueue(benchmark::State& state) {
    const auto worker = ConnectionWorker::start(nullptr);
    int n = 0;
    for (auto _ : state)
        worker->call([&] { ++n; });
    benchmark::DoNotOptimize(n);
    worker->stopAndJoin();
}
BENCHMARK(BM_HopJobQueue)->UseRealTime();

void BM_HopQtBlockingQueued(benchmark::State& state) {
    QThread thread;
    QObject target;
    target.moveToThread(&thread);
    thread.start();
    int n = 0;
    for (auto _ : state)
        QMetaObject::invokeMethod(
            &target, [&] { ++n; }, Qt::BlockingQueuedConnection);
    benchmark::DoNotOptimize(n);
    thread.quit();
    thread.wait();
}
BENCHMARK(BM_HopQtBlockingQueued)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    g_path = QDir::temp().filePath(QStringLiteral("pickup-probe-bench.db"));
    createDemoDatabase(g_path);
    Shared shared;
    g_shared = &shared;
    openShared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.cn.Close();
    return 0;
}
