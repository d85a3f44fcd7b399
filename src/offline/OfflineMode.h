#pragma once

#include "offline/OfflineEventCopy.h"
#include "offline/OfflineOutbox.h"
#include "offline/OfflineReplay.h"
#include "pickup/Verdict.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class ConnectionCheck;

// The desk's offline mode: it keeps handing out when no server answers. A
// copy of the event is kept in the background (OfflineCopyKeeper); a live
// scan that finds no server, or has no answer within switchAfter and has not
// yet sent its stamp, is decided from the copy instead (OfflineDesk, on a
// thread of its own), provisionally, and the desk stays in that mode, where
// each scan takes milliseconds, until a server answers the keeper again. The
// desk's own handouts are then replayed on the desk's connection
// (OfflineReplay) before any scan goes to the server again, so a live scan
// never meets a handout the server does not have yet.
//
// Used from one thread (the desk core's); the copy, the decision and the
// replay run on the threads their jobs are handed to.
class OfflineMode : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSwitch{2000};

    struct Setup {
        QString folder; // the copy, the outbox and the conflicts file
        QString deskName;
        // The plain string of the server in use, empty while none is chosen;
        // the copy is read on a connection of its own to it.
        std::function<QString()> connectionString;
        std::chrono::milliseconds switchAfter = kSwitch;
        std::chrono::milliseconds copyPeriod{3000};
        std::chrono::milliseconds retryPeriod{5000};
    };
    // What the status line says of the mode.
    struct Status {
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
    // What the replay needs of the desk: its connection's check, a way to
    // run work on the desk's thread in turn with the scans (then runs back
    // here), and whether a scan is under way.
    struct DeskSide {
        ConnectionCheck& check;
        std::function<void(std::function<void()> work, std::function<void()> then)> runOnDesk;
        std::function<bool()> scanning;
        std::chrono::milliseconds callLimit;
    };
    // A live scan's claim on the right to write, shared by the desk's thread
    // (which claims it right before the stamp) and the switch (which gives
    // the scan up for the copy): whichever comes first wins.
    class LiveScan {
    public:
        // On the desk's thread, right before the stamp: false when the
        // scan was given up (it must write nothing).
        bool claim() const;

    private:
        friend class OfflineMode;
        std::shared_ptr<std::atomic<int>> m_gate;
    };

    // Holds the desk's folder; when another station holds it, status() says
    // so and the desk hands out only with a server (usable() is false).
    // Throws AppError when the folder cannot be used at all.
    OfflineMode(Setup setup, DeskSide desk, QObject* parent = nullptr);
    ~OfflineMode() override;

    bool usable() const { return bool(m_parts); }
    // Scans are decided from the copy.
    bool active() const { return m_active; }
    // No live scan is out and no replay runs.
    bool idle() const { return m_liveRunning == 0 && !m_reconciling; }

    // A live scan of code starts: the switch waits for it.
    LiveScan liveStarted(const QString& code);
    // Its verdict: true when the desk shows it; false when the mode has
    // taken the scan over (its verdict comes by decided()) or had given it
    // up already.
    bool liveFinished(const Verdict& v, const LiveScan& scan);
    // Decides code from the copy; the verdict comes by decided().
    void decide(const QString& code);
    // The desk has shown a verdict: a replay held back by it can go now.
    void verdictShown();
    // A server pick has ended: the copy is read from the new server, and
    // handouts waiting are sent to it once it answers.
    void serverPicked();

    Status status() const;

    // The desk's search, in the copy on a thread of its own: neither a scan
    // nor a provisional verdict waits for it. Only the latest text is looked
    // up; found() follows with it (an empty list when there is no copy).
    void search(const QString& text, int limit);
    // Undoes a provisional handout that no server has yet; then gets
    // whether it could (false once a replay took it).
    void undoProvisional(qint64 seq, std::function<void(bool undone)> then);
    // A live stamp of this desk's was undone on the server: the copy and
    // the desk's own stamps forget it.
    void forgetLive(const OfflineEventCopy::UndoneStamp& undone, const QString& token);

Q_SIGNALS:
    void found(const QString& text, const QList<OfflineCopyReader::Found>& hits);
    // A provisional verdict, decided from the copy.
    void decided(const Verdict& verdict);
    // Something status() tells has changed.
    void statusChanged();
    // A replay has ended: how each handout it settled ended.
    void replayEnded(const QList<OfflineReplay::Outcome>& outcomes);
    // Every provisional handout is on the server: the desk scans there again.
    void backOnServer();

private:
    struct Parts;
    void switchToCopy();
    void enter();
    void leave();
    void maybeReconcile();

    DeskSide m_desk;
    std::unique_ptr<Parts> m_parts;
    QString m_problem; // the desk folder could not be held
    std::chrono::milliseconds m_switchAfter;
    QTimer m_switch;
    bool m_active = false;
    QDateTime m_since;
    QString m_current;                        // the code of the live scan the switch waits for
    std::shared_ptr<std::atomic<int>> m_gate; // of that scan
    int m_liveRunning = 0;                    // live scans not back, shown or given up
    bool m_reconciling = false;
    bool m_serverSeen = false; // a server answered since the last replay attempt
    int m_handouts = 0;        // provisional handouts made here
    int m_waiting = 0;
    int m_conflicts = 0;
    QString m_copySetAside; // the copy found damaged, set aside
};
