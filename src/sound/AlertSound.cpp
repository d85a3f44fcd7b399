/*
 * Searches the XDG data folders for a freedesktop theme alert sound and returns the first readable
 * file, or an empty path.
 */
#include "sound/AlertSound.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {
QStringList soundThemeRoots() {
    QStringList roots;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // Unset or empty variables take the XDG defaults: ~/.local/share, then /usr/local/share and
    // /usr/share.
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    roots.append(home);
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        roots.append(dir);
    return roots;
}
} // namespace

QString DefaultAlertSoundPath() {
    const QStringList names{QStringLiteral("bell"), QStringLiteral("dialog-warning")};
    const QStringList roots = soundThemeRoots();
    // The name is the outer loop, so a bell in any folder wins over dialog-warning in the first
    // folder: /usr/share/sounds/freedesktop/stereo/bell.oga beats a dialog-warning.oga under
    // ~/.local/share.
    for (const QString& name : names) {
        for (const QString& root : roots) {
            const QString base = root + QStringLiteral("/sounds/freedesktop/stereo/") + name;
            for (const QString& ext :
                 {QStringLiteral(".oga"), QStringLiteral(".ogg"), QStringLiteral(".wav")}) {
                const QFileInfo file(base + ext);
                if (file.isFile() && file.isReadable())
                    return file.filePath();
            }
        }
    }
    return {};
}
