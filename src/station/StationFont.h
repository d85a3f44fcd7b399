#pragma once

#include <QString>
#include <optional>

class Connection;
class QWidget;

// The screen font loader as start-up calls it: the face comes from tbConfig
// ("FXFontName" of module 3) through the shared connection, after a
// connection check. connection: when given, only its state is looked at;
// otherwise the shared connection's. See layout/ScreenFont.h for the rest.
bool LoadScreenFont(QWidget* window, Connection* connection);

// The configured face through the shared connection, on the thread that uses
// it: empty when none is configured, nothing when the connection check
// refuses or the read fails.
std::optional<QString> ReadConfiguredScreenFace();
