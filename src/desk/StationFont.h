#pragma once

#include <QString>
#include <optional>

class ConnectionCheck;

// The configured screen face from tbConfig ("FXFontName" of module 3), read
// through the checked connection on the thread that uses it: empty when none
// is configured, nothing when the connection is not open, the check refuses
// or the read fails. layout/ScreenFont applies it.
std::optional<QString> ReadConfiguredScreenFace(ConnectionCheck& check);
