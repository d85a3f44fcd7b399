#pragma once

#include <QByteArray>
#include <QString>

// The TrueType font file at path with its names replaced by family (style
// "Regular"), so a test can install a face under a name the machine lacks.
// Empty when the file cannot be read or is not a TrueType font.
QByteArray renamedTrueTypeFont(const QString& path, const QString& family);
