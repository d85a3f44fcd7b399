#pragma once

#include "db/OperatorMessages.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>

class Connection;
class ConnectionSeal;

// Told of the shared connection's reconnects, on the thread that runs the
// check (the desk's): the status line's source.
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    virtual void reconnectStarted() = 0;
    // open: the connection is open now. standing: what is known of the server
    // afterwards (a refused login among it).
    virtual void reconnectEnded(bool open, const OperatorMessages::ServerStanding& standing) = 0;
    // A statement found the link gone while the status may still say connected.
    virtual void linkLost() = 0;
    // The server entry changed; its fault, if any, is in standing.entryFault.
    virtual void entryChanged(const OperatorMessages::ServerStanding& standing) = 0;
};

// What a check answers.
struct CheckResult {
    enum class Kind {
        Proceed, // go ahead: the connection is open, or its reconnect ended (open or not)
        Opening, // an open is under way: leave the connection alone
        Failed,  // an unexpected error, or a string that names no database
    };
    Kind kind = Kind::Proceed;
    QString error; // Failed: its description
    bool proceed() const { return kind == Kind::Proceed; }
};

// The check a desk runs before a database action: the shared connection is
// probed, and reopened when it was lost, on the string of the server chosen
// last (kept sealed). Every call but the standing's is made on the thread
// that uses the connection.
class ConnectionCheck {
public:
    // observer: told of reconnects; none: nobody is.
    ConnectionCheck(Connection& connection, const ConnectionSeal& seal, ConnectionObserver* observer = nullptr);
    ConnectionCheck(const ConnectionCheck&) = delete;
    ConnectionCheck& operator=(const ConnectionCheck&) = delete;

    Connection& connection() const { return m_connection; }
    const ConnectionSeal& seal() const { return m_seal; }
    ConnectionObserver* observer() const { return m_observer; }

    // The sealed string of the server chosen last; empty while none is
    // chosen, when the check does nothing.
    void setServer(const QByteArray& sealed);
    QByteArray server() const;
    // The connection string of the server chosen last, unsealed.
    QString serverString() const;
    // Whether that string requires an encrypted link (Encrypt=require).
    bool encryptionRequired() const;

    // The server entry the connection is pointed at: its label for the log,
    // and why it cannot be used ("" when it can).
    void setEntry(const QString& label, const QString& entryFault);
    OperatorMessages::ServerStanding standing() const;
    // A statement found the link gone.
    void linkLost();

    // While it waits for an open, the thread's events are handled, so it may
    // be re-entered from an event handler.
    CheckResult run();

    // Run each time the check has opened the connection (a reconnect, or the
    // open after a server selection), so the station can remember the server
    // it now works on. Empty: nothing is run.
    void setConnectedHandler(std::function<void()> handler);

    // The probe statement for the engine the connection is on.
    static QString probeStatement(bool embedded);

private:
    Connection& m_connection;
    const ConnectionSeal& m_seal;
    ConnectionObserver* const m_observer;
    mutable std::mutex m_mutex;
    QByteArray m_sealed;
    OperatorMessages::ServerStanding m_standing;
    std::function<void()> m_connected;
};
