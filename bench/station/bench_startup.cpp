// Start-up as the station does it, ending at the first painted, connected
// window: the process ends there, so that timing it from outside times the
// start-up alone (bench/station/startup_pair.sh compares it with a bare Qt
// window); with --close the window is closed and the desk let go first, as
// the operator's close does.
//   bench_startup DEMO.db [--close]
#include "db/Connection.h"
#include "desk/Settings.h"
#include "station/StationApp.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "desk/ServerSelection.h"
#include "common/StationInput.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const Connection& connection) : m_connection(connection) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_connection.State() == adStateOpen)
            painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    const Connection& m_connection;
};
} // namespace

int main(int argc, char** argv) {
    // As the station's main() does.
    SetUpProcessMemory();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup DEMO.db [--close]\n");
        return 2;
    }
    bool close = false;
    for (int i = 2; i < argc; ++i)
        close = close || std::strcmp(argv[i], "--close") == 0;
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("Vekta Software")));
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"),
                   QStringLiteral("sqlite:") + QString::fromLocal8Bit(argv[1]));
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
    }
    StationParts parts(ini);

    StationWindow window(parts.desk);
    FirstPaint watcher(parts.desk.servers().connection());
    // Any paint of the window or its controls once the database is open.
    app.installEventFilter(&watcher);
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.Form_Load(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!watcher.painted)
            return;
        if (!close) {
            dir.remove();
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
