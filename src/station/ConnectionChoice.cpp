/*
 * Reads and writes the one-line file that remembers which server was chosen. filePath places it
 * under the folder GetSpecialFolderPath gives for CSIDL_COMMON_APPDATA. readFirstLine returns its
 * first line, serverFromLine maps that line to 1, 2 or 3, and write replaces the file with a
 * single line.
 */
#include "station/ConnectionChoice.h"

#include "report/AppError.h"
#include "station/ShellFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ConnectionChoice {
QString filePath() {
    return GetSpecialFolderPath(CSIDL_COMMON_APPDATA) + QDir::separator() + QStringLiteral("Vekta Software") +
           QDir::separator() + QStringLiteral("RidgeConn.txt");
}

QString readFirstLine(const QString& path) {
    // A missing file is not an error. It reads as an empty line, which serverFromLine turns into
    // 1.
    if (!QFileInfo::exists(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("Path/File access error: %1 (%2)").arg(path, file.errorString()));
    const QByteArray all = file.readAll();
    qsizetype end = 0;
    // Stops at the first CR or LF, so both CRLF and LF endings work; a file with no line break is
    // returned whole.
    while (end < all.size() && all.at(end) != '\r' && all.at(end) != '\n')
        ++end;
    return QString::fromLocal8Bit(all.left(end));
}

int serverFromLine(const QString& line) {
    if (line == QStringLiteral("2"))
        return 2;
    if (line == QStringLiteral("3"))
        return 3;
    // Anything else, including an empty line or "2 " with a trailing space, picks server 1.
    return 1;
}

void write(const QString& path, const QString& choice) {
    const QDir folder = QFileInfo(path).absoluteDir();
    // The folder is never created here; when it is missing, the write is refused.
    if (!folder.exists())
        throw AppError(ErrNo::PathNotFound, QStringLiteral("Path not found: ") + folder.path());
    // Written whole to a temporary file and renamed over the old one, so a
    // crash or a full disk never leaves a half-written choice behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("Path/File access error: %1 (%2)").arg(path, file.errorString()));
    // The CRLF ending is what readFirstLine strips again on the next read.
    file.write(choice.toLocal8Bit() + "\r\n");
    if (!file.commit())
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("Path/File access error: %1 (%2)").arg(path, file.errorString()));
}
} // namespace ConnectionChoice
