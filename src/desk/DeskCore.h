#pragma once

#include "offline/OfflineReplay.h"
#include "pickup/Verdict.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Connection;
class ConnectionCheck;
class DeskScan;

// The desk's decisions, without a widget: it takes what the operator entered,
// decides between a re-show and a scan, runs every scan on the desk's
// database thread and hands back one verdict per scan. The thread that feeds
// it never waits on a database. It owns the re-show state: the code and the
// result of the last accepted pickup whose stamp committed.
//
// The shared connection moves to the desk's thread for the core's life; all
// its use (scans, server changes, the font read) goes through runOnDesk().
//
// With an offline setup it also keeps handing out when no server answers: a
// copy of the event is kept in the background (OfflineCopyKeeper); a scan
// that finds no server, or has no answer within switchAfter and has not yet
// sent its stamp, is decided from the copy instead (OfflineDesk, on a thread
// of its own), provisionally, and the desk stays in that mode, where each
// scan takes milliseconds, until a server answers the keeper again. The
// desk's own handouts are then replayed on its connection (OfflineReplay)
// before any scan goes to the server again, so a live scan never meets a
// handout the server does not have yet.
class DeskCore : public QObject {
    Q_OBJECT
public:
    enum class Entered {
        Scanning, // a scan has started; verdict() follows
        Reshown,  // verdict() was emitted at once with the last accepted result
        Nothing,  // nothing to re-show: nothing happened
        Busy,     // a scan is under way: this Enter was not acted on
    };

    static constexpr std::chrono::milliseconds kScanLimit{15000};
    // How long a scan waits for the server before the desk decides it from
    // its copy (only while the scan has not sent its stamp).
    static constexpr std::chrono::milliseconds kOfflineSwitch{2000};

    struct OfflineSetup {
        QString folder; // the copy, the outbox and the conflicts file
        QString deskName;
        // The plain string of the server in use, empty while none is chosen;
        // the copy is read on a connection of its own to it.
        std::function<QString()> connectionString;
        std::chrono::milliseconds switchAfter = kOfflineSwitch;
        std::chrono::milliseconds copyPeriod{3000};
        std::chrono::milliseconds retryPeriod{5000};
    };
    // What the status line says of the offline mode.
    struct OfflineStatus {
        bool kept = false;      // the desk keeps a copy and can decide from it
        bool offline = false;   // scans are decided from the copy
        QDateTime since;        // this desk's time it began to
        QDateTime copyAge;      // the server's time of the copy's last reading; invalid: none
        int waiting = 0;        // provisional handouts no server has yet
        int conflicts = 0;      // lines in the conflicts file
        bool replaying = false; // the handouts are being sent
        QString conflictsFile;
        QString problem; // for the operator: the desk folder is held by another station, the copy was damaged
    };
    // After this long without a verdict the window says the desk is checking.
    static constexpr std::chrono::milliseconds kCheckingDelay{150};

    // check: the shared connection's check; the connection is the one it checks.
    // offline: where and how the desk keeps its copy; none: every scan waits
    // for the server.
    explicit DeskCore(ConnectionCheck& check, std::optional<OfflineSetup> offline = std::nullopt,
                      std::chrono::milliseconds scanLimit = kScanLimit, QObject* parent = nullptr);
    ~DeskCore() override;

    // The code field's text at Enter.
    Entered enter(const QString& fieldText);
    bool busy() const { return m_busy; }
    // No scan and no desk job is under way or waiting.
    bool idle() const { return !m_busy && m_jobs == 0 && m_liveRunning == 0 && !m_reconciling; }
    // The code of the last accepted pickup; empty after a refusal.
    QString lastCode() const { return m_lastCode; }

    // Runs work on the desk's database thread in turn with the scans, then
    // then (if any) back on this object's thread. A server change runs here,
    // so that it can cut short a reconnect a scan is waiting for.
    void runOnDesk(std::function<void()> work, std::function<void()> then = {});

    OfflineStatus offlineStatus() const;
    // The status line's words for it (Portuguese); empty without a copy kept.
    static QString offlineText(const OfflineStatus& status, const QDateTime& localNow);
    // A server pick has ended: the copy is read from the new server, and
    // handouts waiting are sent to it once it answers.
    void serverPicked();

Q_SIGNALS:
    void verdict(const Verdict& verdict);
    // No verdict yet kCheckingDelay after a scan started.
    void checking(const QString& code);
    // Something offlineStatus() tells has changed.
    void offlineStatusChanged();
    // A replay has ended: how each handout it settled ended.
    void replayEnded(const QList<OfflineReplay::Outcome>& outcomes);

private:
    struct Offline;
    enum class Mode { Live, Offline };
    void finished(const Verdict& v);
    void startLive(const QString& code);
    void liveFinished(const Verdict& v, int gateState);
    void switchToCopy();
    void startOffline(const QString& code);
    void enterOffline();
    void leaveOffline();
    void maybeReconcile();

    ConnectionCheck& m_check;
    Connection& m_connection;
    QThread m_thread;
    // Lives on m_thread; deleted after the destructor has waited for it.
    std::unique_ptr<QObject> m_deskSide;
    std::unique_ptr<DeskScan> m_scan; // used on m_thread only
    QTimer m_checking;
    bool m_busy = false;
    int m_jobs = 0; // runOnDesk jobs not yet back
    QString m_inFlight;
    QString m_lastCode;
    Verdict m_lastAccepted;

    // The offline mode; all of it is used from this object's thread, apart
    // from what its jobs hand to the desk's and the offline thread.
    std::unique_ptr<Offline> m_offline;
    Mode m_mode = Mode::Live;
    QDateTime m_offlineSince;
    QTimer m_switch;
    std::shared_ptr<std::atomic<int>> m_gate; // of the live scan under way
    int m_liveRunning = 0;                    // live scans not back, shown or given up
    bool m_reconciling = false;
    bool m_serverSeen = false; // a server answered since the last replay attempt
    int m_handouts = 0;        // provisional handouts made by this core
    int m_waiting = 0;
    int m_conflicts = 0;
    QString m_offlineProblem; // the desk folder could not be held
    QString m_copySetAside;   // the copy the desk found damaged, set aside
};
