#pragma once

#include "offline/OfflineMode.h"
#include "pickup/Verdict.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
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
// its use (scans, server changes, the font read, the replay) goes through
// runOnDesk().
//
// With an offline setup it keeps handing out when no server answers: the
// offline mode (OfflineMode) decides a scan from the desk's copy when the
// server does not answer in time, and replays the handouts on the desk's
// thread once one does.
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
    // After this long without a verdict the window says the desk is checking.
    static constexpr std::chrono::milliseconds kCheckingDelay{150};

    // check: the shared connection's check; the connection is the one it checks.
    // offline: where and how the desk keeps its copy; none: every scan waits
    // for the server.
    explicit DeskCore(ConnectionCheck& check, std::optional<OfflineMode::Setup> offline = std::nullopt,
                      std::chrono::milliseconds scanLimit = kScanLimit, QObject* parent = nullptr);
    ~DeskCore() override;

    // An undo takes back only a handout this recent.
    static constexpr std::chrono::minutes kUndoWithin{5};
    static const QString kReplayedGroupMessage;

    // The code field's text at Enter.
    Entered enter(const QString& fieldText);
    // The operator chose a registration or group from the search: its code
    // is scanned as if read, and the verdict says it was found by search.
    Entered enterFound(const QString& code);

    // The desk's search, in its copy; found() follows with the text.
    void search(const QString& text, int limit);

    // This desk's last accepted handout, while it may still be undone.
    std::optional<Verdict> undoable() const;
    // Undoes it: verdict() follows, Undone, or an Error that says why not.
    // False when nothing was started (a scan is under way, or there is
    // nothing to undo).
    bool undoLast();
    bool busy() const { return m_busy; }
    // No scan and no desk job is under way or waiting.
    bool idle() const { return !m_busy && m_jobs == 0 && (!m_offline || m_offline->idle()); }
    // The code of the last accepted pickup; empty after a refusal.
    QString lastCode() const { return m_lastCode; }

    // Runs work on the desk's database thread in turn with the scans, then
    // then (if any) back on this object's thread. A server change runs here,
    // so that it can cut short a reconnect a scan is waiting for.
    void runOnDesk(std::function<void()> work, std::function<void()> then = {});

    OfflineMode::Status offlineStatus() const;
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
    void found(const QString& text, const QList<OfflineCopyReader::Found>& hits);

private:
    void finished(const Verdict& v);
    void startLive(const QString& code);
    void undoLive(const Verdict& handout);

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
    bool m_inFlightFound = false; // the scan under way was chosen from the search
    // The last accepted handout and when it was shown, for an undo.
    std::optional<Verdict> m_undoable;
    std::chrono::steady_clock::time_point m_undoableAt;
    std::unique_ptr<OfflineMode> m_offline;
};
