// The station started and closed again and again, as its main() does
// (RunStation), offscreen, on the embedded demo database with its offline
// copy kept: each run closes the window at another moment of the start-up
// (before the first paint, while the copy's thread opens its connection,
// while it takes the copy, once all is quiet). Every run must end normally,
// with exit code 0: a thread left running past main (the copy's, opening a
// connection while the libraries are torn down) crashed a few runs in a
// hundred.
//
//   station_start_close [RUNS]     (200 by default)
#include "demo-data/DemoData.h"
#include "desk/Settings.h"
#include "station/StationApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

int child(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pickup-station"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString ini = QString::fromLocal8Bit(argv[2]);
    const int closeAfterMs = QByteArray(argv[3]).toInt();
    // Made before the window's own start-up timer: at 0 ms the window closes
    // before its start-up has run at all.
    QTimer::singleShot(closeAfterMs, &app, [] { QApplication::closeAllWindows(); });
    return RunStation(app, Settings::fromFile(ini));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    createDemoDatabase(db, 2000);

    // Two stations at a time, each with a folder of its own (its copy, its
    // outbox): a run mostly waits for its moment to close.
    constexpr int kSlots = 2;
    struct Slot {
        QString ini;
        QProcessEnvironment env;
        QProcess process;
        int run = -1;
        int closeAfterMs = 0;
    };
    Slot slots[kSlots];
    for (int i = 0; i < kSlots; ++i) {
        const QString home = dir.filePath(QStringLiteral("station-%1").arg(i));
        QDir().mkpath(home + QStringLiteral("/Vekta Software"));
        slots[i].ini = home + QStringLiteral("/s.ini");
        QSettings s(slots[i].ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
        s.setValue(QStringLiteral("Paths/CommonAppData"), home);
        slots[i].env = QProcessEnvironment::systemEnvironment();
        slots[i].env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        slots[i].env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        slots[i].env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    }

    QElapsedTimer all;
    all.start();
    int failed = 0;
    auto finish = [&failed](Slot& slot) {
        QProcess& station = slot.process;
        if (!station.waitForFinished(60000)) {
            station.kill();
            station.waitForFinished();
            std::printf("run %d (close at %d ms): did not end within 60 s\n", slot.run + 1, slot.closeAfterMs);
            ++failed;
            return;
        }
        const QByteArray output = station.readAll();
        if (station.exitStatus() != QProcess::NormalExit || station.exitCode() != 0) {
            std::printf("run %d (close at %d ms): %s %d\n%s\n", slot.run + 1, slot.closeAfterMs,
                        station.exitStatus() == QProcess::NormalExit ? "exit code" : "crashed, exit",
                        station.exitCode(), output.constData());
            ++failed;
        }
    };
    for (int run = 0; run < runs; ++run) {
        Slot& slot = slots[run % kSlots];
        if (slot.run >= 0)
            finish(slot);
        // Spread over the start-up: 0 to 600 ms, in a different order each
        // hundred runs.
        slot.run = run;
        slot.closeAfterMs = (run * 37 + run / 100 * 11) % 601;
        slot.process.setProcessEnvironment(slot.env);
        slot.process.setProcessChannelMode(QProcess::MergedChannels);
        slot.process.start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--child"), slot.ini, QString::number(slot.closeAfterMs)});
    }
    for (Slot& slot : slots)
        if (slot.run >= 0)
            finish(slot);
    std::printf("%d start/close runs in %lld s: %d failed\n", runs, static_cast<long long>(all.elapsed() / 1000),
                failed);
    return failed == 0 ? 0 : 1;
}
