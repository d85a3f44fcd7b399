#pragma once

#include "db/Connection.h"
#include "db/ConnectionCheck.h"
#include "db/ConnectionSeal.h"
#include "report/AppError.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The desk's server: the one shared connection, the seal of the string kept
// for reconnects, the check that reopens the connection, and the pick that
// is remembered in the choice file. The desk owns it. The pick's calls run
// on the thread that uses the shared connection (the desk's).
class ServerSelection {
public:
    // observer: told of the check's reconnects; none: nobody is.
    explicit ServerSelection(ConnectionSeal seal = ConnectionSeal(), ConnectionObserver* observer = nullptr);
    ~ServerSelection();
    ServerSelection(const ServerSelection&) = delete;
    ServerSelection& operator=(const ServerSelection&) = delete;

    Connection& connection() { return m_connection; }
    ConnectionCheck& check() { return m_check; }
    const ConnectionSeal& seal() const { return m_seal; }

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

private:
    void letGo();
    void rememberChoice();

    ConnectionSeal m_seal;
    Connection m_connection;
    ConnectionCheck m_check;
    // The pick whose connection string the connection carries, and the file
    // it is remembered in; only the desk's thread reads or writes them.
    QString m_choice;
    QString m_choiceFile;
    // What this selection last wrote, and where: the same choice is not
    // written (and synced) again for the same pick.
    QString m_written;
    QString m_writtenTo;
};
