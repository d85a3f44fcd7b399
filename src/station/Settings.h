#pragma once

#include <QSettings>
#include <QString>
#include <memory>

// The station's settings: one INI file per user in the XDG config folder
// (~/.config/pickup-station/pickup-station.ini), over a system-wide file
// (/etc/xdg/pickup-station/pickup-station.ini) that the package installs.
// Every key has a default, so a station with no file at all still runs.
class Settings {
public:
    enum Key {
        PrincipalServer, // data source of the principal server
        MirrorServer,    // host of the mirror; "\Vekta,14333" is added to it
        BackupServer,    // data source of the local backup server
        DatabaseUser,
        DatabasePassword,
        CommonAppDataFolder, // plays the machine's common application-data folder
        JournalFolder,       // the verdict journal's folder; empty: the station's data folder
    };

    static QString keyName(Key key);
    static QString defaultValue(Key key);

    // The process-wide settings. Tests may replace them with an INI file of their own.
    static Settings& instance();
    static void useFile(const QString& iniPath);
    static void useDefaults();

    QString value(Key key) const;
    // The file the user scope reads, for messages and the permission check.
    QString fileName() const;

    // Warns in the log (never with the password) when a settings file that
    // holds the password can be read by other users.
    void checkPasswordFilePermissions() const;

private:
    explicit Settings(std::unique_ptr<QSettings> settings);
    std::unique_ptr<QSettings> m_settings;
};
