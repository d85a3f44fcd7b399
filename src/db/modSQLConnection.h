#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The sealed connection string of the server chosen last; empty until a
// server is chosen. Only the server selection writes it.
extern QByteArray strSQLMasterConnString;

// Checks the shared connection before a database action and reopens it when
// it was lost. Returns "" to go ahead, "..." while an open is under way (the
// caller must leave the connection alone), or the description of an
// unexpected error. While it waits for an open, the application's events are
// handled, so it may be re-entered from an event handler.
QString SQLCheckConnection();

// Run on the window's thread each time the check has opened the shared
// connection (a reconnect, or the open after a server selection), so the
// station can remember the server it now works on. Empty: nothing is run.
void SQLSetConnectedHandler(std::function<void()> handler);

// The probe statement for the engine the connection is on.
QString SQLProbeStatement(bool embedded);
