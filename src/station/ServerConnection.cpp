/*
 * Builds a database connection string from Settings. It chooses the server by item datum, reports
 * the matching choice digit, and joins fixed options with the user, password and server into one
 * semicolon-separated string.
 */
#include "station/ServerConnection.h"

#include "station/Settings.h"

QString BuildConnectionString(int itemData, const Settings& settings, QString* choice) {
    QString dataSource;
    QString chosen;
    switch (itemData) {
    case 2:
        // The mirror's setting gets a fixed suffix appended; the backup's and the principal's
        // settings are used as stored.
        dataSource = settings.value(Settings::MirrorServer) + QStringLiteral("\\Vekta,14333");
        chosen = QStringLiteral("2");
        break;
    case 3:
        dataSource = settings.value(Settings::BackupServer);
        chosen = QStringLiteral("3");
        break;
    default:
        dataSource = settings.value(Settings::PrincipalServer);
        chosen = QStringLiteral("1");
        break;
    }
    // choice is optional; with nullptr, only the string is returned.
    if (choice)
        *choice = chosen;
    return QStringLiteral("Provider=SQLOLEDB.1;") + QStringLiteral("Persist Security Info=False;") +
           QStringLiteral("User ID=") + settings.value(Settings::DatabaseUser) + QStringLiteral(";") +
           QStringLiteral("Password=") + settings.value(Settings::DatabasePassword) + QStringLiteral(";") +
           QStringLiteral("Initial Catalog=Maratona;") + QStringLiteral("Data Source=") + dataSource +
           QStringLiteral(";") + QStringLiteral("Connect Timeout=15");
}
