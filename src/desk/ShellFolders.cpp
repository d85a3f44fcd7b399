#include "desk/ShellFolders.h"

#include "desk/Settings.h"

#include <QDir>

QString GetSpecialFolderPath(int csidl, const Settings& settings) {
    if (csidl != CSIDL_COMMON_APPDATA)
        return QString();
    QString path = settings.value(Settings::CommonAppDataFolder).trimmed();
    if (path.isEmpty())
        return QString();
    path = QDir::cleanPath(path);
    // The root folder keeps its separator out: callers add their own.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
