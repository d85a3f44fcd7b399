/*
 * Holds the station's settings behind one process-wide instance, kept in a function-local static
 * and created on the first instance() call from the user-scope INI file unless useFile or
 * useDefaults replaced it first. Every key is an index into kKeys, which gives both its INI name
 * and its default, so value() falls back to the table whenever the file lacks the key. Each
 * construction registers the default and the read database password with Secrets. A reference
 * returned by instance() refers to the object that a later useFile or useDefaults destroys.
 */
#include "station/Settings.h"

#include "report/Secrets.h"
#include "station/StationLogging.h"

#include <QFile>
#include <QFileInfo>

namespace {
// A row of kKeys: the INI key with its section, and the text read when the file lacks it.
struct KeyInfo {
    const char* name;
    const char* defaultValue;
};

// One table of keys with their defaults. The password default is the one the
// event databases were set up with; installations override it in the
// system-wide file, which only root and the station's group can read.
constexpr KeyInfo kKeys[] = {
    {"Servers/Principal", "localhost"},
    {"Servers/Mirror", "localhost"},
    {"Servers/Backup", "localhost"},
    {"Database/User", "maratona.admin"},
    {"Database/Password", "5D2E8B41-7C09-4A6F-9B3D-E18F6C2A047B0E93A7C6-28D4-4F1B-A5E7-3C9B16D84F20"},
    {"Paths/CommonAppData", "/var/lib"},
    {"Paths/Journal", ""},
};

// Empty until instance(), useFile or useDefaults fills it; each of them resets it.
std::unique_ptr<Settings>& current() {
    static std::unique_ptr<Settings> s;
    return s;
}
} // namespace

// Both passwords are registered, because value() may return either one depending on whether the
// file holds the key.
Settings::Settings(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings)) {
    Secrets::registerSecret(defaultValue(DatabasePassword));
    Secrets::registerSecret(value(DatabasePassword));
}

// kKeys is indexed by the enum, so its rows must stay in the order of Settings::Key; the index is
// not range-checked.
QString Settings::keyName(Key key) {
    return QString::fromLatin1(kKeys[key].name);
}

QString Settings::defaultValue(Key key) {
    return QString::fromLatin1(kKeys[key].defaultValue);
}

Settings& Settings::instance() {
    if (!current()) {
        current().reset(new Settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                                 QStringLiteral("pickup-station"),
                                                                 QStringLiteral("pickup-station"))));
    }
    return *current();
}

// A missing file at iniPath is not an error: every key then reads its default.
void Settings::useFile(const QString& iniPath) {
    current().reset(new Settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)));
}

void Settings::useDefaults() {
    // A file that does not exist: every key reads its default.
    current().reset(new Settings(std::make_unique<QSettings>(QString(), QSettings::IniFormat)));
}

QString Settings::value(Key key) const {
    return m_settings->value(keyName(key), defaultValue(key)).toString();
}

QString Settings::fileName() const {
    return m_settings->fileName();
}

// A user-scope instance also checks the system-wide file, so for instance() two paths are checked;
// files that do not exist, or that lack the password key, are skipped, and only the others-read
// bit triggers the warning.
void Settings::checkPasswordFilePermissions() const {
    QStringList files{m_settings->fileName()};
    if (m_settings->scope() == QSettings::UserScope) {
        const QSettings system(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("pickup-station"),
                               QStringLiteral("pickup-station"));
        files.append(system.fileName());
    }
    for (const QString& path : files) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        const QSettings file(path, QSettings::IniFormat);
        if (!file.contains(keyName(DatabasePassword)))
            continue;
        if (QFile::permissions(path) & QFileDevice::ReadOther)
            qCWarning(lcStation) << "the settings file" << path
                                 << "holds the database password and can be read by every user;"
                                 << "restrict it, e.g. chmod 640 and a group for the station";
    }
}
