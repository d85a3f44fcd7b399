#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

// The station's settings: one INI file per user in the XDG config folder
// (~/.config/pickup-station/pickup-station.ini), over a system-wide file
// (/etc/xdg/pickup-station/pickup-station.ini) that the package installs. A
// key missing from the user's file is looked up in the system-wide one.
//
// Installers edit these files by hand, so values are taken exactly as they are
// written: everything after the first "=" of a line up to its end, with the
// blanks around it trimmed. No quoting, no escapes, no lists: a password may
// hold ; # , \ " = ' and blanks, and "sql01\EVENTO" or "10.0.0.5,1433" stay
// what they are. Only whole lines starting with ";" or "#" are comments. Files
// are UTF-8, with or without a byte-order mark, with LF or CRLF line ends.
// When a key appears twice in a section, the last one wins.
class Settings {
public:
    enum Key {
        PrincipalServer, // data source of the principal server
        MirrorServer,    // host of the mirror; "\Vekta,14333" is added to it
        BackupServer,    // data source of the local backup server
        DatabaseUser,
        DatabasePassword,    // no default: the package's settings file carries it
        CommonAppDataFolder, // plays the machine's common application-data folder
        DatabaseEncrypt,     // "request" or "require"
        JournalFolder,       // the verdict journal's folder; empty: the station's data folder
        OfflineEnabled,      // "yes": keep an event copy and decide from it when no server answers
        DeskFolder,          // the desk's shared folder (outbox, copy, conflicts, journal), which the package
                             // makes; empty, missing or not writable: the journal's folder
        DeskName,            // the desk's name in the journal and the conflicts file; empty: the host name
    };

    // A yes/no key as installers write it ("yes", "sim", "1", "true", "on";
    // "no", "não", "nao", "0", "false", "off", any case); anything else is
    // the key's default, and *understood (when given) is set to false.
    bool flag(Key key, bool* understood = nullptr) const;

    static QString keyName(Key key);
    static QString defaultValue(Key key);

    // The file format above, registered with QSettings on first use.
    static QSettings::Format format();
    // The reader and writer behind format(). The reader fails on bytes that
    // are not UTF-8 text and on lines that are neither a comment, a [section]
    // nor key=value; *error (when given) then says which line and why.
    static bool readFile(QIODevice& device, QSettings::SettingsMap& map);
    static bool parse(const QByteArray& bytes, QSettings::SettingsMap& map, QString* error = nullptr);
    static bool writeFile(QIODevice& device, const QSettings::SettingsMap& map);

    // The user's file over the system-wide one, as the installed station
    // reads them. The application owns its settings and hands them down.
    static Settings standardFiles();
    // One INI file of the caller's.
    static Settings fromFile(const QString& iniPath);
    // No file: every key reads its default.
    static Settings defaults();

    Settings(Settings&&) noexcept = default;
    Settings& operator=(Settings&&) noexcept = default;
    ~Settings();

    QString value(Key key) const;
    // The file the user scope reads, for messages and the permission check.
    QString fileName() const;
    // Every file this instance reads, the one that wins first.
    QStringList files() const;

    // A settings file that exists but cannot be used: a folder in its place,
    // no permission to read it, or content that is not a settings file.
    struct FileProblem {
        QString path;
        QString reason; // for the log, in English, with the system's own words
    };
    std::optional<FileProblem> fileProblem() const;
    // The operator's line for a file problem, in Portuguese.
    static QString statusText(const FileProblem& problem);

    // A key this station does not know, in a file that can be read: most
    // often an installer's typo ("Pricipal="), which would otherwise leave
    // the meant key at its default without a word. The first one found, in
    // the order of files().
    struct UnknownKey {
        QString path;
        QString key;        // "Servers/Pricipal"
        QStringList known;  // the keys of its section, or the sections when the section is unknown
        bool sectionKnown;
    };
    std::optional<UnknownKey> unknownKey() const;
    static QString statusText(const UnknownKey& unknown);
    // The files looked for, when this instance reads files and none of them
    // exists: every key would be its default.
    std::optional<QStringList> noFileFound() const;
    static QString noFileText(const QStringList& looked);

    // Warns in the log (never with the password) when a settings file that
    // holds the password can be read by other users.
    void checkPasswordFilePermissions() const;

private:
    Settings(std::unique_ptr<QSettings> settings, QStringList files);
    std::unique_ptr<QSettings> m_settings;
    QStringList m_files;
};
