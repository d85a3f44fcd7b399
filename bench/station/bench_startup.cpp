// Start-up as the station does it, ending at the first painted, connected
// window: the process ends there, so that timing it from outside times the
// start-up alone (bench/station/startup_pair.sh compares it with a bare Qt
// window); with --close the window is closed and the desk let go first, as
// the operator's close does.
//   bench_startup DEMO.db [--close] [--settings DIR] [--phases]
// --settings: the station's settings and shared folder live in DIR, made by
// the first run that names it and used as they are by the next ones, as a
// desk's are (without it, each run makes them afresh in a folder of its
// own, inside the time measured). --phases: prints, on standard error, when
// each part of the start-up ended, in ms from main().
#include "db/Connection.h"
#include "desk/Settings.h"
#include "station/StationApp.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "desk/Desk.h"
#include "desk/ServerSelection.h"
#include "common/StationInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <utility>
#include <cstring>
#include <unistd.h>

namespace {
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const Connection& connection) : m_connection(connection) {}
    bool painted = false;
    std::function<void()> firstPaint; // at the first paint, connected or not
    QWidget* window = nullptr;
    int windowPaints = 0; // the window's update requests: each paints what is dirty
    int paints = 0;       // paint events of every widget

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest && watched == window)
            ++windowPaints;
        if (event->type() == QEvent::Paint)
            ++paints;
        if (event->type() == QEvent::Paint && firstPaint)
            std::exchange(firstPaint, nullptr)();
        if (event->type() == QEvent::Paint && m_connection.State() == adStateOpen)
            painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    const Connection& m_connection;
};
} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    // As the station's main() does.
    SetUpProcessMemory();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup DEMO.db [--close]\n");
        return 2;
    }
    bool close = false;
    bool phases = false;
    QString kept;
    for (int i = 2; i < argc; ++i) {
        close = close || std::strcmp(argv[i], "--close") == 0;
        phases = phases || std::strcmp(argv[i], "--phases") == 0;
        if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
    }
    auto phase = [&](const char* what) {
        if (phases)
            std::fprintf(stderr, "%7.2f ms  %s\n", double(sinceMain.nsecsElapsed()) / 1e6, what);
    };
    phase("application made");
    QTemporaryDir made;
    const QString folder = kept.isEmpty() ? made.path() : kept;
    const QString ini = QDir(folder).filePath(QStringLiteral("s.ini"));
    if (kept.isEmpty() || !QFileInfo::exists(ini)) {
        QDir().mkpath(QDir(folder).filePath(QStringLiteral("Vekta Software")));
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"),
                   QStringLiteral("sqlite:") + QString::fromLocal8Bit(argv[1]));
        s.setValue(QStringLiteral("Paths/CommonAppData"), folder);
        phase("settings made");
    }
    StationParts parts(ini);
    phase("desk made (settings read, desk folder, outbox, copy)");

    StationWindow window(parts.desk);
    phase("window built");
    QObject::connect(&parts.desk, &Desk::serverPicked, &window, [&] { phase("server picked"); });
    FirstPaint watcher(parts.desk.servers().connection());
    watcher.window = &window;
    watcher.firstPaint = [&] {
        phase("first paint begins");
        if (phases)
            std::fprintf(stderr, "         (the window is %dx%d)\n", window.width(), window.height());
        QTimer::singleShot(0, &window, [&] { phase("first paint done"); });
    };
    // Any paint of the window or its controls once the database is open.
    app.installEventFilter(&watcher);
    window.show();
    QTimer::singleShot(0, &window, [&] {
        phase("shown, start-up begins");
        window.Form_Load();
        phase("start-up done");
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!watcher.painted)
            return;
        phase("painted, connected");
        if (phases)
            std::fprintf(stderr, "%d update request(s) of the window, %d paint event(s) of its widgets\n",
                         watcher.windowPaints, watcher.paints);
        if (!close) {
            made.remove();
            std::fflush(nullptr);
            ::_exit(0);
        }
        app.quit();
    });
    poll.start(1);
    const int rc = app.exec();
    window.close();
    return rc;
}
