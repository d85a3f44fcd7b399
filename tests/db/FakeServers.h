#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <mutex>
#include <thread>

// Loopback stand-ins for a database server, on 127.0.0.1 with a free port.

// A port where nothing listens: connecting is refused at once.
int RefusedPort();

// Listens and completes the TCP handshake (through the backlog) but never
// answers a byte: a server that hangs during login.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The browser service of a SQL Server host on UDP 127.0.0.1:1434, answering
// instance lookups with the given text. bound() is false when the port is
// taken.
class FakeBrowser {
public:
    explicit FakeBrowser(QByteArray answer);
    ~FakeBrowser();
    bool bound() const { return m_fd >= 0; }
    // The instance names asked for so far.
    QList<QByteArray> requests() const;

private:
    int m_fd = -1;
    QByteArray m_answer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
};
