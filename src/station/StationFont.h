#pragma once

class Connection;
class QWidget;

// The screen font loader as start-up calls it: the face comes from tbConfig
// ("FXFontName" of module 3) through the shared connection, after a
// connection check. connection: when given, only its state is looked at;
// otherwise the shared connection's. See layout/ScreenFont.h for the rest.
bool LoadScreenFont(QWidget* window, Connection* connection);
