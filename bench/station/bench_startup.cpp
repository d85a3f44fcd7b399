// Start-up as the station does it, ending at the first painted, connected
// window. Time the whole process from outside, e.g.
//   hyperfine -w 2 'build/bench/bench_startup /tmp/demo.db'
#include "db/Connection.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationParts.h"
#include "desk/ServerSelection.h"
#include "common/StationInput.h"
#include "common/StationInput.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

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
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup DEMO.db\n");
        return 2;
    }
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
        if (watcher.painted)
            app.quit();
    });
    poll.start(1);
    const int rc = app.exec();
    window.close();
    return rc;
}
