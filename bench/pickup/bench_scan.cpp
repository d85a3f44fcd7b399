// Time from Enter to the painted verdict, through the real handler in the real
// window (offscreen), on a large demo database. Sound is off (no device).
//
//   bench_scan [registrations=1000000] [scans=2000] [copy|nocopy] [maps]
//
// With "copy" (the installed default) the desk keeps its event copy in the
// background while the live scans are measured; afterwards the database file
// is taken out of reach, one scan switches the desk to its copy, and the
// provisional scans are measured the same way (each accepted one is flushed
// to the outbox before it is painted).
#include "desk/DeskCore.h"
#include "report/ComponentRegistry.h"
#include "demo-data/DemoData.h"
#include "desk/Settings.h"
#include "station/StationApp.h"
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
#include <sqlite3.h>
#include <cstring>
#include <cstdio>
#include <string>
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

// VmRSS and its parts (RssAnon: the heap and the stacks; RssFile: the
// libraries' and files' pages; RssShmem), from /proc/self/status.
std::string residentMemory() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return "unknown";
    char line[256];
    std::string out;
    while (std::fgets(line, sizeof line, f)) {
        char name[32];
        long kib = 0;
        if (std::sscanf(line, "%31[^:]: %ld kB", name, &kib) == 2 &&
            (!std::strcmp(name, "VmRSS") || !std::strcmp(name, "RssAnon") || !std::strcmp(name, "RssFile") ||
             !std::strcmp(name, "RssShmem")))
            out += (out.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(kib) + " KiB";
    }
    std::fclose(f);
    return out;
}
// The largest resident mappings by what they map (a library, the heap, a
// thread's arena or stack, ...), from /proc/self/smaps.
void printLargestMappings(int count) {
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return;
    std::vector<std::pair<long, std::string>> sizes;
    char line[512];
    std::string name;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        char path[400] = "";
        long kib = 0;
        // A mapping's first line starts with its address in lower-case hex;
        // its fields' names start with a capital.
        const bool mapping = (line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f');
        if (mapping && std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %399[^\n]", &from, &to, path) >= 2) {
            name = *path ? path : "[anonymous]";
        } else if (std::sscanf(line, "Rss: %ld kB", &kib) == 1) {
            auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.second == name; });
            if (it == sizes.end())
                sizes.emplace_back(kib, name);
            else
                it->first += kib;
        }
    }
    std::fclose(f);
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int i = 0; i < count && i < int(sizes.size()); ++i)
        std::printf("  %7ld KiB  %s\n", sizes[size_t(i)].first, sizes[size_t(i)].second.c_str());
}
} // namespace

int main(int argc, char** argv) {
    // As the station's main() does.
    SetUpProcessMemory();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const int registrations = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int scans = argc > 2 ? std::atoi(argv[2]) : 2000;
    const bool copy = !(argc > 3 && std::strcmp(argv[3], "nocopy") == 0);
    // "maps": where the resident memory is, after the scans.
    const bool maps = argc > 4 && std::strcmp(argv[4], "maps") == 0;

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
        s.setValue(QStringLiteral("Paths/Journal"), dir.filePath(QStringLiteral("journal")));
        s.setValue(QStringLiteral("Offline/Enabled"), copy ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    StationParts parts(ini);

    StationWindow window(parts.desk);
    window.show();
    window.Form_Load();
    while (!parts.desk.core().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    if (copy) {
        QElapsedTimer t;
        t.start();
        while (!parts.desk.core().offlineStatus().copyAge.isValid())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::printf("copy taken in %.1f s (in the background)\n", double(t.elapsed()) / 1000);
    }

    // Offline, only the scan's own verdict is waited for: the copy's keeper
    // keeps trying the server meanwhile.
    bool offline = false;
    auto run = [&](auto codeFor) {
        std::vector<qint64> ns;
        ns.reserve(size_t(scans));
        QElapsedTimer t;
        for (int i = 0; i < scans; ++i) {
            codeFieldOf(window)->setText(codeFor(i));
            QApplication::processEvents();
            t.start();
            releaseEnter(window);
            while (offline ? parts.desk.core().busy() : !parts.desk.core().idle())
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
    std::printf("resident memory after %d scans: %s\n", 3 * scans, residentMemory().c_str());
    // What the station's periodic trim leaves.
    TrimFreedMemory();
    std::printf("after the station's periodic trim: %s\n", residentMemory().c_str());
    if (maps) {
        printLargestMappings(25);
        std::printf("  the embedded engine holds %lld KiB (its page caches among them)\n",
                    static_cast<long long>(sqlite3_memory_used() / 1024));
    }

    if (copy) {
        // Out of reach with its side files, as a share that drops.
        for (const char* side : {"", "-wal", "-shm"})
            QFile::rename(db + QLatin1String(side), db + QLatin1String(side) + QStringLiteral(".away"));
        QElapsedTimer t;
        codeFieldOf(window)->setText(LargeCode(2 * scans));
        QApplication::processEvents();
        t.start();
        releaseEnter(window);
        while (!parts.desk.core().offlineStatus().offline || parts.desk.core().busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        offline = true;
        std::printf("switched to the copy: first verdict after %.3f ms\n", double(t.nsecsElapsed()) / 1e6);
        const Stats provisional = run([scans](int i) { return LargeCode(2 * scans + 1 + i); });
        const Stats provisionalRefused = run([](int i) { return QStringLiteral("NOPE-") + QString::number(i); });
        std::printf("provisional accepted : median %.3f ms  p99 %.3f ms  max %.3f ms\n", provisional.median,
                    provisional.p99, provisional.max);
        std::printf("provisional refused  : median %.3f ms  p99 %.3f ms  max %.3f ms\n", provisionalRefused.median,
                    provisionalRefused.p99, provisionalRefused.max);
    }
    window.close();
    return 0;
}
