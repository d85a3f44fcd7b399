/*
 * Folds the file system id that statvfs reports for "/" into 32 bits as the serial of "C:\"; any
 * other root, or a failing statvfs, gives nullopt.
 */
#include "db/VolumeSerial.h"

#include <sys/statvfs.h>

std::optional<quint32> VolumeSerialNumber(const QString& rootPath) {
    if (rootPath.compare(QStringLiteral("C:\\"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    struct statvfs st {};
    if (statvfs("/", &st) != 0)
        return std::nullopt;
    const auto fsid = static_cast<quint64>(st.f_fsid);
    return static_cast<quint32>(fsid ^ (fsid >> 32));
}
