#pragma once

#include <QString>

// Finds the TCP port of a named SQL Server instance by asking the host's
// browser service (UDP 1434). Done here rather than left to the ODBC driver
// so that the lookup, like the login, ends within the connection timeout.
// Returns the port, or 0 when no usable answer came within timeoutMs.
int ResolveInstancePort(const QString& host, const QString& instance, int timeoutMs, int browserPort = 1434);
