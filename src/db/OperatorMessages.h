#pragma once

#include "report/AppError.h"

#include <QString>
#include <optional>

// What the operator reads on the remark line when the database cannot serve a
// scan. The faults of the connection itself (closed or never opened, no
// server answers, the login timed out or was refused, the link was lost, the
// database is locked or busy) each get a short Portuguese text that says what
// happened and what to do; the driver's own words go to the log only. Every
// other error keeps its own description.
namespace OperatorMessages {

enum class Fault {
    None,
    Closed,
    NoServer,
    NothingListening,  // no server at that host and port (refused, unreachable)
    UnknownHost,       // the host name does not resolve
    EncryptionRefused, // encryption required, and the server does not offer it
    LoginTimeout,
    LoginRefused,
    PermissionDenied,  // the login lacks a right on a table or column
    ConnectionLost,
    Busy,
    ReadOnly,     // the database refuses writes (a read-only file or side file)
    FileReplaced, // the embedded file or its log changed under the desk
    Deadlock,     // chosen as a deadlock victim: the statement was undone
    Refused,      // the database refused the statement (a trigger, a constraint, data too long)
    Unexpected,   // anything not foreseen
};

Fault classify(int number, const QString& description);
// The same for the end of an open: a failure to set up the link when the
// connection required encryption is the server not offering it.
Fault classifyOpen(int number, const QString& description, bool encryptionRequired);
// The operator's text for a fault; "" for Fault::None.
QString text(Fault fault);
// The text for the remark line (without its "Erro: "): always the operator's
// Portuguese text; the driver's or engine's words go to the log.
QString forOperator(int number, const QString& description);
QString forOperator(const AppError& error);

// What is known of the server the connection is pointed at, which explains a
// closed connection better than the generic text: a server entry that cannot
// be used at all (an unreadable settings file, an empty or malformed entry,
// no password), or why its last open failed (a refused login is no matter of
// another server: they all share the user and password). The label ("1 -
// Principal, host sql01\EVENTO") is for log lines; server and host are its
// parts ("Principal", "sql01\EVENTO"), as the status line names them. None
// of it ever holds a password.
struct ServerStanding {
    QString label;
    QString server;
    QString host;
    QString entryFault;
    Fault openFault = Fault::None; // of the last open; None once one succeeds
};

// "1 - Principal, host sql01\EVENTO" -> its server and host.
void splitLabel(const QString& label, QString* server, QString* host);

// The remark line's text, given the standing: a closed connection is
// explained by the entry's fault or the failed open's named cause, a missing
// right is named.
QString forOperator(const AppError& error, const ServerStanding& standing);

} // namespace OperatorMessages
