#pragma once

#include "common/StationInput.h"
#include "desk/Desk.h"
#include "station/StationWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <functional>

// Runs the window's event loop until the desk is idle, as the application
// would, and keeps what a person at the desk would notice meanwhile: the
// longest time the window's thread was away, and whether a key typed and a
// resize made in the middle of the wait were taken at once.
struct WindowWatch {
    qint64 longestAwayMs = 0;
    qint64 tookMs = 0;
    bool keyEchoed = false;
    bool resized = false;

    void waitForVerdict(StationWindow& window, Desk& desk, qint64 limitMs, qint64 actAfterMs = 1000) {
        QElapsedTimer total, away;
        total.start();
        away.start();
        bool acted = false;
        while (!desk.idle() && total.elapsed() < limitMs) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            longestAwayMs = std::max(longestAwayMs, away.restart());
            if (!acted && total.elapsed() > actAfterMs) {
                acted = true;
                QLineEdit* field = codeFieldOf(window);
                const QString before = field->text();
                field->setFocus();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
                QApplication::sendEvent(field, &press);
                keyEchoed = field->text() != before;
                const QSize size = window.size();
                window.resize(size.width() - 40, size.height() - 30);
                QApplication::processEvents();
                resized = window.size() != size;
            }
        }
        tookMs = total.elapsed();
    }
};
