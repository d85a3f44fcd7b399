// How long the station's process takes to end once its window is closed
// while the event's server is frozen (a TDS test server stopped mid-session:
// no bytes either way, as behind a pulled cable), with statements hanging on
// the link: a scan the desk gave up for its copy, the progress count asked
// for after that verdict, and the copy's update, retried while the desk
// works from its copy.
//
//   bench_close [RUNS]
//
// Each run starts the station as its main() does (RunStation), offscreen,
// in a child process against a fresh TDS server; once it is connected and
// has scanned one code, the server is frozen, a second code is scanned, and
// 2.5 s later (the desk has answered from its copy, its statement still
// waits) the window is closed. Measured: from the close to the end of the
// child process, as seen by the parent.
#include "demo-data/DemoData.h"
#include "desk/Settings.h"
#include "station/StationApp.h"
#include "tds/TdsServer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

QWidget* stationWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain"))
            return w;
    return nullptr;
}

void scan(const QString& code) {
    QWidget* w = stationWindow();
    auto* field = w ? w->findChild<QLineEdit*>(QStringLiteral("XCodigo")) : nullptr;
    if (!field)
        return;
    field->setText(code);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &release);
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The station, driven by the parent through its standard input.
int child(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pickup-station"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const QString ini = QString::fromLocal8Bit(argv[2]);
    const QString first = QString::fromLocal8Bit(argv[3]);
    const QString second = QString::fromLocal8Bit(argv[4]);
    // Start-up, the first copy and a live scan settle first.
    QTimer::singleShot(3000, &app, [first] { scan(first); });
    QTimer::singleShot(4500, &app, [] { say("ready"); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&, second] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1 || c != 'g')
            return;
        input.setEnabled(false);
        scan(second);
        QTimer::singleShot(2500, &app, [] {
            if (QWidget* w = stationWindow())
                w->close();
            say("closing");
        });
    });
    return RunStation(app, Settings::fromFile(ini));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && QByteArray(argv[1]) == "--child")
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    const DemoCodes codes = createDemoDatabase(db, 1000);
    std::vector<qint64> closes;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir runDir;
        QDir().mkpath(runDir.filePath(QStringLiteral("Vekta Software")));
        const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
        TdsServer server({db, runDir.filePath(QStringLiteral("tds.log")), password});
        if (!server.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(server.why()));
            return 1;
        }
        const QString ini = runDir.filePath(QStringLiteral("s.ini"));
        {
            QSettings s(ini, Settings::format());
            s.setValue(QStringLiteral("Servers/Principal"), server.dataSource());
            s.setValue(QStringLiteral("Database/Password"), password);
            s.setValue(QStringLiteral("Paths/CommonAppData"), runDir.path());
        }
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), runDir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), runDir.filePath(QStringLiteral("config")));
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), ini, codes.moreValid.value(2 * run), codes.moreValid.value(2 * run + 1)});
        auto line = [&station](int ms) {
            QElapsedTimer t;
            t.start();
            while (!station.canReadLine() && t.elapsed() < ms)
                station.waitForReadyRead(100);
            return QString::fromUtf8(station.readLine()).trimmed();
        };
        if (line(30000) != QLatin1String("ready")) {
            std::fprintf(stderr, "run %d: the station did not get ready\n", run + 1);
            return 1;
        }
        server.freeze(true);
        station.write("g");
        if (line(30000) != QLatin1String("closing")) {
            std::fprintf(stderr, "run %d: the station did not close\n", run + 1);
            return 1;
        }
        QElapsedTimer closing;
        closing.start();
        station.waitForFinished(120000);
        const qint64 ms = closing.elapsed();
        server.freeze(false);
        closes.push_back(ms);
        std::printf("run %d: the process ended %lld ms after the window closed (exit %s %d)\n", run + 1,
                    static_cast<long long>(ms),
                    station.exitStatus() == QProcess::NormalExit ? "code" : "crash", station.exitCode());
        std::fflush(stdout);
    }
    std::sort(closes.begin(), closes.end());
    std::printf("close during a frozen link, %d runs: median %lld ms, max %lld ms\n", runs,
                static_cast<long long>(closes[closes.size() / 2]), static_cast<long long>(closes.back()));
    return 0;
}
