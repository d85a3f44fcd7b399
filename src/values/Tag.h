#pragma once

#include <QObject>
#include <QString>

// The free text every control carries. It lives in a dynamic property, so any
// widget has one without a subclass of ours.
QString Tag(const QObject* control);
void setTag(QObject* control, const QString& text);
