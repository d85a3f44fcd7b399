#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>

class Connection;
class ConnectionSeal;

// The check a desk runs before a database action: the shared connection is
// probed, and reopened when it was lost, on the string of the server chosen
// last (kept sealed). Every call is made on the thread that uses the
// connection.
class ConnectionCheck {
public:
    ConnectionCheck(Connection& connection, const ConnectionSeal& seal);
    ConnectionCheck(const ConnectionCheck&) = delete;
    ConnectionCheck& operator=(const ConnectionCheck&) = delete;

    Connection& connection() const { return m_connection; }
    const ConnectionSeal& seal() const { return m_seal; }

    // The sealed string of the server chosen last; empty while none is
    // chosen, when the check does nothing.
    void setServer(const QByteArray& sealed);
    QByteArray server() const;
    // The connection string of the server chosen last, unsealed.
    QString serverString() const;
    // Whether that string requires an encrypted link (Encrypt=require).
    bool encryptionRequired() const;

    // Returns "" to go ahead, "..." while an open is under way (the caller
    // must leave the connection alone), or the description of an unexpected
    // error. While it waits for an open, the thread's events are handled, so
    // it may be re-entered from an event handler.
    QString run();

    // Run each time the check has opened the connection (a reconnect, or the
    // open after a server selection), so the station can remember the server
    // it now works on. Empty: nothing is run.
    void setConnectedHandler(std::function<void()> handler);

    // The probe statement for the engine the connection is on.
    static QString probeStatement(bool embedded);

private:
    Connection& m_connection;
    const ConnectionSeal& m_seal;
    mutable std::mutex m_mutex;
    QByteArray m_sealed;
    std::function<void()> m_connected;
};
