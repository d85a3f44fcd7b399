// Time from Enter to the painted verdict, through the real handler in the real
// window (offscreen), on a large demo database. Sound is off (no device).
//
//   bench_scan [registrations=1000000] [scans=2000]
#include "pickup/DeskCore.h"
#include "report/ComponentRegistry.h"
#include "demo-data/DemoData.h"
#include "station/Settings.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "common/StationInput.h"

#include <QCoreApplication>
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
#include <vector>

namespace {
struct Stats {
    double median, p99, max;
};

Stats stats(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return double(ns[size_t(q * double(ns.size() - 1))]) / 1e6; };
    return {at(0.5), at(0.99), double(ns.back()) / 1e6};
}

long rssKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const int registrations = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int scans = argc > 2 ? std::atoi(argv[2]) : 2000;

    // The large database is made once and reused between runs.
    const QString cache = QDir::tempPath() + QStringLiteral("/pickup-bench-") +
                          QString::number(registrations) + QStringLiteral(".db");
    if (!QFileInfo::exists(cache)) {
        QElapsedTimer t;
        t.start();
        createDemoDatabase(cache, registrations);
        std::printf("created %s in %.1f s\n", qPrintable(cache), double(t.elapsed()) / 1000);
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    QFile::copy(cache, db);
    QDir().mkpath(dir.filePath(QStringLiteral("Vekta Software")));
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
    }
    StationParts parts(ini);

    StationWindow window(parts.servers, parts.settings, parts.sounds);
    window.show();
    window.Form_Load();
    while (!window.desk().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();

    auto run = [&](auto codeFor) {
        std::vector<qint64> ns;
        ns.reserve(size_t(scans));
        QElapsedTimer t;
        for (int i = 0; i < scans; ++i) {
            window.XCodigo()->setText(codeFor(i));
            QApplication::processEvents();
            t.start();
            releaseEnter(window);
            while (!window.desk().idle())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            ns.push_back(t.nsecsElapsed());
        }
        return stats(ns);
    };

    const Stats accepted = run([](int i) { return LargeCode(i); });
    const Stats refused = run([](int i) { return QStringLiteral("NOPE-") + QString::number(i); });
    const Stats collected = run([](int i) { return LargeCode(i); });
    std::printf("registrations=%d scans=%d\n", registrations, scans);
    std::printf("accepted  : median %.3f ms  p99 %.3f ms  max %.3f ms\n", accepted.median, accepted.p99,
                accepted.max);
    std::printf("refused   : median %.3f ms  p99 %.3f ms  max %.3f ms\n", refused.median, refused.p99,
                refused.max);
    std::printf("collected : median %.3f ms  p99 %.3f ms  max %.3f ms\n", collected.median, collected.p99,
                collected.max);
    std::printf("resident memory after %d scans: %ld KiB\n", 3 * scans, rssKiB());
    window.close();
    return 0;
}
