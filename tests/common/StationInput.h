#pragma once

#include "common/StationInput.h"
#include "station/StationWindow.h"
#include "values/ComboBox.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

// The window's controls, found by their names as the operator's tools find them.
inline QLineEdit* codeFieldOf(const QWidget& window) {
    return window.findChild<QLineEdit*>(QStringLiteral("XCodigo"));
}
inline ComboBox* serverListOf(const QWidget& window) {
    return window.findChild<ComboBox*>(QStringLiteral("FXServidor"));
}
inline QLabel* labelOf(const QWidget& window, const char* name) {
    return window.findChild<QLabel*>(QString::fromLatin1(name));
}
// The status line, the notice of an Enter not acted on, the progress figure.
inline QLabel* statusLineOf(const QWidget& window) {
    return labelOf(window, "ReconnectIndicator");
}
inline QLabel* noticeOf(const QWidget& window) {
    return labelOf(window, "DeskNotice");
}
inline QLabel* progressLineOf(const QWidget& window) {
    return labelOf(window, "ProgressLine");
}

// The window driven as the window system drives it: a scanner's keys reach
// the code field (pressed, then released), a double click reaches the window.
inline void releaseKey(StationWindow& window, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(codeFieldOf(window), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(codeFieldOf(window), &release);
}

// Only the release, as the field gets it when the Enter was pressed elsewhere.
inline void releaseOnly(StationWindow& window, int key) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(codeFieldOf(window), &release);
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
