#pragma once

#include <QString>

// Texts that must never reach a log line, a report or a file. The settings
// register the database password here; every writer of outside text passes it
// through redact(), and StationLog routes Qt's own log output through it.
namespace Secrets {
void registerSecret(const QString& secret);
void clear();
QString redact(QString text);
} // namespace Secrets
