#include "desk/ConnectionChoice.h"

#include "report/AppError.h"
#include "desk/ShellFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConnectionChoice {
QString filePath(const Settings& settings) {
    return GetSpecialFolderPath(CSIDL_COMMON_APPDATA, settings) + QDir::separator() + QStringLiteral("Vekta Software") +
           QDir::separator() + QStringLiteral("RidgeConn.txt");
}

QString readFirstLine(const QString& path) {
    if (!QFileInfo::exists(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("Path/File access error: %1 (%2)").arg(path, file.errorString()));
    const QByteArray all = file.readAll();
    qsizetype end = 0;
    while (end < all.size() && all.at(end) != '\r' && all.at(end) != '\n')
        ++end;
    return QString::fromLocal8Bit(all.left(end));
}

int serverFromLine(const QString& line) {
    if (line == QStringLiteral("2"))
        return 2;
    if (line == QStringLiteral("3"))
        return 3;
    return 1;
}

void write(const QString& path, const QString& choice) {
    const QDir folder = QFileInfo(path).absoluteDir();
    if (!folder.exists())
        throw AppError(ErrNo::PathNotFound, QStringLiteral("Path not found: ") + folder.path());
    auto fail = [&path](const QString& what, int error) {
        return AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error: %1 (%2: %3)")
                                                   .arg(path, what, QString::fromLocal8Bit(std::strerror(error))));
    };
    // Written whole to a new file beside it and renamed over the old one, so
    // a crash or a full disk never leaves a half-written choice behind. The
    // old file is replaced, never written into: it belongs to whichever
    // operator picked last, and only the folder (writable by the operators'
    // group) decides who may replace it. The new file is made group-writable
    // whatever the umask, so that the next operator's rename is not the only
    // way to change it.
    QByteArray temp = QFile::encodeName(folder.filePath(QStringLiteral(".RidgeConn.txt.XXXXXX")));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw fail(QStringLiteral("cannot create a file in ") + folder.path(), errno);
    auto discard = [&](const QString& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.constData());
        return fail(what, error);
    };
    if (::fchmod(fd, kFileMode) != 0)
        throw discard(QStringLiteral("cannot set its mode"));
    const QByteArray bytes = choice.toLocal8Bit() + "\r\n";
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            throw discard(QStringLiteral("cannot write"));
        }
        done += n;
    }
    if (::fsync(fd) != 0)
        throw discard(QStringLiteral("cannot write"));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw fail(QStringLiteral("cannot write"), error);
    }
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw fail(QStringLiteral("cannot replace it"), error);
    }
}
} // namespace ConnectionChoice
