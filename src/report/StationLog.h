#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Where the station's diagnostics go. Every message of Qt's logging passes
// Secrets::redact and then the handler that was installed before (standard
// error); warnings and worse also become one line in the station's log file
// and one in the system log, where the desk's technician looks for them.
namespace StationLog {

// Where a line for the system log goes: syslog() when empty.
using SystemLogWriter = std::function<void(int priority, const QString& line)>;

// Installs the handler (once; a later call only changes the file and the
// writer). An empty path: the system log only.
void install(const QString& logFilePath, SystemLogWriter systemLog = {});
QString filePath();

// One timestamped line appended to the file; false when it cannot be written.
bool appendLine(const QString& logFilePath, const QString& line);
// One line to the system log at the given syslog priority.
void toSystemLog(int priority, const QString& line);


} // namespace StationLog
