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

// A server entry that cannot be used at all (an unreadable settings file, an
// empty or malformed entry, no password): while one is set, a closed
// connection is explained with it instead of the generic text.
void setConfigurationFault(const QString& text);
QString configurationFault();

// What the last open of the connection ended with: nothing when it opened.
// A login the server refused is no matter of another server (they all share
// the user and password): while it stands, the status line says so and a
// closed connection is explained with it instead of the generic text.
// encryptionRequired: the open asked for an encrypted link (Encrypt=require).
void openEnded(const std::optional<AppError>& error, bool encryptionRequired = false);
Fault openFault();

// The last open that failed for a cause the status line names
// (ConnectionFaultText::named), with the server entry's label and host as
// they were when it failed; fault None once an open succeeds.
struct OpenFailure {
    Fault fault = Fault::None;
    QString server; // "Principal"
    QString host;   // as configured
};
OpenFailure lastOpenFailure();

// The server entry and host the connection was last pointed at, for log lines
// ("1 - Principal, host sql01\EVENTO"). Never holds a password.
void setServerLabel(const QString& label);
QString serverLabel();

} // namespace OperatorMessages
