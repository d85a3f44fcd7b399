#pragma once

#include "station/StationWindow.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

// The window driven as the window system drives it: a scanner's keys reach
// the code field (pressed, then released), a double click reaches the window.
inline void releaseKey(StationWindow& window, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window.XCodigo(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window.XCodigo(), &release);
}

// Only the release, as the field gets it when the Enter was pressed elsewhere.
inline void releaseOnly(StationWindow& window, int key) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window.XCodigo(), &release);
}

inline void releaseEnter(StationWindow& window) {
    releaseKey(window, Qt::Key_Return);
}

inline void doubleClick(StationWindow& window) {
    const QPointF at(2, 2);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &click);
}
