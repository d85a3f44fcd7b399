/*
 * Turns a server-list entry's item datum and the settings into the entry's connection string, its
 * display name and label, and the reason it cannot be used. Every function here maps the datum the
 * same way: 2 is the mirror, 3 is the backup, and anything else is the principal.
 * ServerEntryProblem runs checks in a fixed order and returns the first failure as a Portuguese
 * line for the operator, logging the English detail. It checks the settings files first, then the
 * entry's own values, then a trial parse of the same string BuildConnectionString produces.
 */
#include "desk/ServerConnection.h"

#include "db/ConnectionFaultText.h"
#include "db/ConnectionString.h"
#include "db/ConnectionSeal.h"
#include "report/AppError.h"
#include "desk/Settings.h"
#include "desk/DeskLogging.h"

namespace {
// Any datum other than 2 or 3, including 0 or a negative one, falls to the principal's key, so
// every datum names some server key.
Settings::Key serverKey(int itemData) {
    switch (itemData) {
    case 2:
        return Settings::MirrorServer;
    case 3:
        return Settings::BackupServer;
    default:
        return Settings::PrincipalServer;
    }
}

// Only the mirror gets the fixed suffix after its host, so host "sql02" becomes
// "sql02\Vekta,14333". The principal and the backup use the host as written. ServerEntryLabel uses
// this too, so a log label shows the same data source that the string carries.
QString dataSourceOf(int itemData, const Settings& settings) {
    const QString host = settings.value(serverKey(itemData));
    return itemData == 2 ? host + QStringLiteral("\\Vekta,14333") : host;
}
} // namespace

// choice is filled only when a pointer is given, and it follows serverKey's mapping, so datum 7
// yields "1".
QString BuildConnectionString(int itemData, const Settings& settings, QString* choice) {
    if (choice)
        *choice = itemData == 2   ? QStringLiteral("2")
                  : itemData == 3 ? QStringLiteral("3")
                                  : QStringLiteral("1");
    // The user, password and data source come from the settings and pass through
    // ConnectionStringValue before being joined. The provider, catalog and timeout pieces are
    // literals.
    QString s = QStringLiteral("Provider=SQLOLEDB.1;") + QStringLiteral("Persist Security Info=False;") +
                QStringLiteral("User ID=") + ConnectionStringValue(settings.value(Settings::DatabaseUser)) +
                QStringLiteral(";") + QStringLiteral("Password=") +
                ConnectionStringValue(settings.value(Settings::DatabasePassword)) + QStringLiteral(";") +
                QStringLiteral("Initial Catalog=Maratona;") + QStringLiteral("Data Source=") +
                ConnectionStringValue(dataSourceOf(itemData, settings)) + QStringLiteral(";") +
                QStringLiteral("Connect Timeout=15");
    // The value is trimmed and compared without regard to case, so " Require " adds the piece.
    // "request" or any other value leaves it off; ServerEntryProblem separately refuses anything
    // but request or require.
    if (settings.value(Settings::DatabaseEncrypt)
            .trimmed()
            .compare(QLatin1String("require"), Qt::CaseInsensitive) == 0)
        s += QStringLiteral(";Encrypt=require");
    return s;
}

// Uses the same datum mapping as serverKey, so the name always matches the key that was read.
QString ServerEntryName(int itemData) {
    switch (itemData) {
    case 2:
        return QStringLiteral("2 - Mirrored");
    case 3:
        return QStringLiteral("3 - Backup (local)");
    default:
        return QStringLiteral("1 - Principal");
    }
}

// Datum 3 with Servers/Backup set to "bk01" gives "3 - Backup (local), host bk01".
QString ServerEntryLabel(int itemData, const Settings& settings) {
    return ServerEntryName(itemData) + QStringLiteral(", host ") + dataSourceOf(itemData, settings);
}

// File-level problems come first. With a missing or unreadable file, or a key the table does not
// know, the values below would be defaults, and judging them would name the wrong cause.
QString ServerEntryProblem(int itemData, const Settings& settings) {
    if (const auto file = settings.fileProblem()) {
        qCWarning(lcDesk).noquote()
            << "the settings file" << file->path << "cannot be used:" << file->reason;
        return Settings::statusText(*file);
    }
    // Without a file, or with a key that means nothing, every value the
    // installer meant would silently be a default.
    if (const auto looked = settings.noFileFound()) {
        qCWarning(lcDesk).noquote() << "no settings file; looked for" << looked->join(QStringLiteral(", "));
        return Settings::noFileText(*looked);
    }
    if (const auto unknown = settings.unknownKey()) {
        // The log tail lists either the keys of the section or all known sections, following
        // sectionKnown.
        qCWarning(lcDesk).noquote() << QStringLiteral("the settings file %1 has the unknown key %2 (%3 %4)")
                                              .arg(unknown->path, unknown->key,
                                                   unknown->sectionKnown ? QStringLiteral("the keys of its section are")
                                                                         : QStringLiteral("the sections are"),
                                                   unknown->known.join(QStringLiteral(", ")));
        return Settings::statusText(*unknown);
    }
    const QString entry = ServerEntryName(itemData);
    const QString serverKeyName = Settings::keyName(serverKey(itemData));
    // Logs the English detail and builds the Portuguese line naming the entry. Each check below
    // returns through it, so the first failure ends the checking.
    auto problem = [&](const QString& what, const QString& detail) {
        qCWarning(lcDesk).noquote() << "server entry" << entry << "cannot be used:" << detail;
        return QStringLiteral("Servidor %1: %2. Chame o técnico.").arg(entry, what);
    };

    // A host made only of blanks counts as missing.
    if (settings.value(serverKey(itemData)).trimmed().isEmpty())
        return problem(QStringLiteral("falta o servidor em %1").arg(serverKeyName),
                       serverKeyName + QStringLiteral(" is empty"));
    const QString encrypt = settings.value(Settings::DatabaseEncrypt).trimmed().toLower();
    // The value is lowercased after trimming, so "REQUEST" passes. A key that is present but blank
    // fails here, because value() gives the default only for a missing key.
    if (encrypt != QLatin1String("request") && encrypt != QLatin1String("require"))
        return problem(QStringLiteral("%1 tem de ser request ou require")
                           .arg(Settings::keyName(Settings::DatabaseEncrypt)),
                       Settings::keyName(Settings::DatabaseEncrypt) + QStringLiteral(" is \"") + encrypt +
                           QStringLiteral("\", not request or require"));
    // The host, the user and the password are checked in that order; the first key holding a
    // character FirstUnsealableCharacter reports wins.
    for (const Settings::Key key :
         {serverKey(itemData), Settings::DatabaseUser, Settings::DatabasePassword}) {
        if (const auto c = FirstUnsealableCharacter(settings.value(key))) {
            // The character itself is named only when it is not part of the password.
            const bool secret = key == Settings::DatabasePassword;
            // For é, the operator sees " «é»" and the log adds "(U+00e9)": four hex digits, padded
            // with zeros, in lowercase. For the password, both are left out.
            const QString shown = secret ? QString() : QStringLiteral(" «") + *c + QStringLiteral("»");
            return problem(
                QStringLiteral("%1 tem um carácter%2 que a estação não pode usar")
                    .arg(Settings::keyName(key), shown),
                Settings::keyName(key) + QStringLiteral(" holds a character beyond single-byte text") +
                    (secret ? QString()
                            : QStringLiteral(" (U+%1)").arg(c->unicode(), 4, 16, QLatin1Char('0'))));
        }
    }

    ConnectionTarget target;
    try {
        // Parsing the exact string the connection will use means anything that parse rejects is
        // caught here, before any open is tried.
        target = ConnectionTarget::parse(BuildConnectionString(itemData, settings));
    } catch (const AppError& e) {
        const QString value = settings.value(serverKey(itemData)).trimmed();
        QString what;
        // The Portuguese text is chosen by searching the AppError description for "password" or
        // "full path". Otherwise colonPortHint on the trimmed host may add a hint.
        if (e.description().contains(QLatin1String("password")))
            what = QStringLiteral("a palavra-passe (%1) tem \"};\", que a estação não pode usar")
                       .arg(Settings::keyName(Settings::DatabasePassword));
        else if (e.description().contains(QLatin1String("full path")))
            what = QStringLiteral(
                       "o ficheiro da base de dados em %1 tem de ter o caminho completo, a começar por /")
                       .arg(serverKeyName);
        else if (const QString hint = ConnectionFaultText::colonPortHint(value); !hint.isEmpty())
            what = QStringLiteral("%1 não indica um servidor válido («%2»): %3").arg(serverKeyName, value, hint);
        else
            what = QStringLiteral("%1 não indica um servidor válido («%2»)").arg(serverKeyName, value);
        return problem(what, e.description());
    }
    // An empty password is refused only when the parsed target is SQL Server; other engines pass
    // without one.
    if (target.engine == ConnectionTarget::Engine::SqlServer && target.password.isEmpty())
        return problem(
            QStringLiteral("falta a palavra-passe em %1").arg(Settings::keyName(Settings::DatabasePassword)),
            Settings::keyName(Settings::DatabasePassword) + QStringLiteral(" is empty"));
    // An empty string means the entry can be used.
    return QString();
}
