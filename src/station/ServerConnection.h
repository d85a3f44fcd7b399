#pragma once

#include <QString>

class Settings;

// The seven-piece connection string of a server, by the item datum of its
// entry in the server list: 2 the mirror, 3 the local backup, anything else the
// principal. choice receives "1", "2" or "3" for the connection-choice file.
QString BuildConnectionString(int itemData, const Settings& settings, QString* choice = nullptr);
