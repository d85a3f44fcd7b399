#pragma once

#include <QString>

class Settings;

// The machine's shell folders, by their historical numbers. Only 35 (common
// application data) is used; on Linux it is the folder the settings name
// (default /var/lib). Kept in one file so another platform can supply its own.
constexpr int CSIDL_COMMON_APPDATA = 35;

// The folder's path without a trailing separator, or the empty text when the
// folder is unknown.
QString GetSpecialFolderPath(int csidl, const Settings& settings);
