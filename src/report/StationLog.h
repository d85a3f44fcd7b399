#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Where the station's diagnostics go. Every message of Qt's logging passes
// Secrets::redact and then the handler that was installed before (standard
// error); warnings and worse also become one line in the station's log file
// and one in the system log, where the desk's technician looks for them.
namespace StationLog {

// Installs the handler (once; a later call only changes the file). An empty
// path: the system log only.
void install(const QString& logFilePath);
QString filePath();

// One timestamped line appended to the file; false when it cannot be written.
bool appendLine(const QString& logFilePath, const QString& line);
// One line to the system log at the given syslog priority.
void toSystemLog(int priority, const QString& line);

// Tests watch the system log through this; an empty writer restores syslog().
void setSystemLogWriter(std::function<void(int priority, const QString& line)> writer);

} // namespace StationLog
