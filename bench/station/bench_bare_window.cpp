// The floor bench_startup is measured against: a Qt program that shows one
// label and ends at its first paint, as bench_startup ends at the station's
// first painted, connected window. Both are timed from outside by
// startup_pair.sh.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("0000"));
    // --size WxH: a window as large as the station's first frame, whose
    // backing store costs the same to lay out in memory.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--size") == 0) {
            int w = 0, h = 0;
            if (std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2)
                label.resize(w, h);
        }
    FirstPaint watcher;
    app.installEventFilter(&watcher);
    label.show();
    // Polled as bench_startup polls, so that both end the same way.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &label, [&] {
        if (watcher.painted) {
            std::fflush(nullptr);
            ::_exit(0);
        }
    });
    poll.start(1);
    return app.exec();
}
