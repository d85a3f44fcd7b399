#pragma once

#include "report/AppError.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The shared connection's server, as the desk's thread changes it. Every call
// runs on the thread that uses the shared connection.
namespace ServerSelection {

// Points the shared connection at the sealed string of a picked server and
// opens it. A pick while an earlier one is still opening lets that open go.
// choice ("1", "2", "3") is written to choiceFile whenever this server
// connects, now or at a later reconnect (the caller finds the file: the
// settings are read on the window's thread only). Returns what went wrong,
// for the caller to report on its own thread.
std::optional<AppError> connect(const QByteArray& sealed, const QString& choice, const QString& choiceFile);

// No usable server: the connection is let go and nothing is reopened.
void forget();

void closeConnection();

} // namespace ServerSelection
