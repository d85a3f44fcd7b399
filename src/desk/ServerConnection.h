#pragma once

#include <QString>

class Settings;

// The seven-piece connection string of a server, by the item datum of its
// entry in the server list: 2 the mirror, 3 the local backup, anything else the
// principal. choice receives "1", "2" or "3" for the connection-choice file.
// With Database/Encrypt=require an eighth piece, "Encrypt=require", follows.
QString BuildConnectionString(int itemData, const Settings& settings, QString* choice = nullptr);

// The entry's text in the server list, "1 - Principal" and so on.
QString ServerEntryName(int itemData);

// "1 - Principal, host sql01\EVENTO": the entry and where it points, for log lines.
QString ServerEntryLabel(int itemData, const Settings& settings);

// Why the entry cannot be used, as the operator reads it on the status line
// and after "Erro: " (naming the entry, in Portuguese), or "" when it can be
// used: a settings file that cannot be read, no server, a value the
// connection string or the sealing cannot carry, a relative database path,
// no password for SQL Server. The details go to the log.
QString ServerEntryProblem(int itemData, const Settings& settings);
