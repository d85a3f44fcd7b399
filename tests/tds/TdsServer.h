#pragma once

#include <QJsonObject>
#include "common/ChildProcess.h"
#include <QString>
#include <QStringList>
#include <memory>

// The test TDS server (tds_server.py) as a child process: started on a free
// loopback port, answering SQL Server's wire protocol over a SQLite file.
// Killed with the object.
class TdsServer {
public:
    struct Options {
        QString database;    // the SQLite file it serves
        QString logFile;     // where it logs every request
        QString password;    // the only password it accepts (user maratona.admin, catalog Maratona)
        int port = 0;        // 0: a free port
        int browserPort = 0; // UDP port of the instance lookup; 0: none
        QString catalog = QStringLiteral("Maratona"); // the only database it has
        // The login has the station's least-privilege rights (docs/INSTALL.md)
        // unless a test edits the event through the server as its
        // administrator would: then anything goes.
        bool allRights = false;
    };

    explicit TdsServer(Options options);
    ~TdsServer();
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    // Starts the server and waits for it to listen; false (with why()) when it did not.
    bool start();
    // Ends the server at once, as a crash or a pulled cable would.
    void kill();
    // Stops (true) or resumes the server process without closing anything,
    // as a frozen host or a cable pulled mid-session would look from here.
    void freeze(bool frozen);
    // Starts it again on the same port.
    bool restart();
    bool running() const;
    QString why() const { return m_why; }

    int port() const { return m_port; }
    // "127.0.0.1,PORT", the data-source form with an explicit port.
    QString dataSource() const;

    // Sends one control line and returns the server's answer line.
    QString command(const QString& line);
    QJsonObject stats();
    int stat(const char* name);

    // The server's log, one entry a line.
    QStringList logLines() const;
    // The SQL texts the server received (batches and the statements of RPCs).
    QStringList sqlTexts() const;
    // Lines that record something the server did not understand.
    QStringList unsupported() const;

    static QString scriptPath();

private:
    Options m_options;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    QString m_why;
};
