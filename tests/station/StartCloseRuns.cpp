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
#include "station/Settings.h"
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
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
    }
    QDir().mkpath(dir.filePath(QStringLiteral("Vekta Software")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    QElapsedTimer all;
    all.start();
    int failed = 0;
    for (int run = 0; run < runs; ++run) {
        // Spread over the start-up: 0 to 600 ms, in a different order each
        // hundred runs.
        const int closeAfterMs = (run * 37 + run / 100 * 11) % 601;
        QProcess station;
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), ini, QString::number(closeAfterMs)});
        if (!station.waitForFinished(60000)) {
            station.kill();
            station.waitForFinished();
            std::printf("run %d (close at %d ms): did not end within 60 s\n", run + 1, closeAfterMs);
            ++failed;
            continue;
        }
        const QByteArray output = station.readAll();
        if (station.exitStatus() != QProcess::NormalExit || station.exitCode() != 0) {
            std::printf("run %d (close at %d ms): %s %d\n%s\n", run + 1, closeAfterMs,
                        station.exitStatus() == QProcess::NormalExit ? "exit code" : "crashed, exit",
                        station.exitCode(), output.constData());
            ++failed;
        }
    }
    std::printf("%d start/close runs in %lld s: %d failed\n", runs, static_cast<long long>(all.elapsed() / 1000),
                failed);
    return failed == 0 ? 0 : 1;
}
