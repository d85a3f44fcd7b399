#pragma once

#include "db/ConnectionCheck.h"
#include "db/ConnectionSeal.h"
#include "desk/DeskStatus.h"
#include "desk/DeskCore.h"
#include "pickup/Verdict.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Journal;
class ProgressCounter;
class ServerSelection;
class Settings;
class VerdictSounds;

// The desk, without a widget: it owns the desk core (live scans on its own
// thread, the offline mode), the journal, the progress count and the server
// pick, and it decides which sound goes with which verdict. It emits each
// verdict for the window to paint, and its status as one value; the window
// feeds it what the operator entered and never waits on a database.
//
// Everything here is used from the thread that made it (the window's).
class Desk : public QObject {
    Q_OBJECT
public:
    // settings and sounds belong to the application and outlive the desk.
    // seal: the key the connection string is sealed with (tests fix one).
    Desk(const Settings& settings, VerdictSounds& sounds, ConnectionSeal seal = ConnectionSeal(),
         QObject* parent = nullptr);
    ~Desk() override;

    // Start-up: the server remembered in the choice file (its list item, 0
    // for none). The screen face is read once the next pick has ended;
    // finishStartUp() reads it at once when no pick was made.
    int beginStartUp();
    void finishStartUp();
    // What the first frame does not need starts here, once: the progress
    // count's reads and the copy's keeper. Until then reads asked for wait,
    // and the keeper starts only if a scan enters the offline mode.
    void startBackground();

    // The operator picked a server entry (item data 1, 2, 3): its string is
    // built and sealed here and opened on the desk's thread; then runs on
    // this thread once the attempt has ended.
    void pickServer(int item, std::function<void()> then = {});
    int pickedServer() const { return m_picked; }

    // The code field's text at Enter. An Enter the desk cannot act on (a
    // scan is under way) sounds the error at once.
    DeskCore::Entered enter(const QString& fieldText);
    // A registration or group chosen from the search: scanned by its code.
    DeskCore::Entered enterFound(const QString& code);
    // Looks text up in the desk's copy; found() follows.
    void search(const QString& text, int limit);
    // The handout an undo would take back, while it may.
    std::optional<Verdict> undoable() const;
    // Undoes it; verdict() follows. False when nothing was started.
    bool undoLast();
    bool busy() const;
    // No scan, pick or desk job is under way or waiting.
    bool idle() const;
    QString lastCode() const;

    const DeskStatus& status() const { return m_status; }

    // The window is closing: the connection is closed in the desk's own time.
    void close();

    // The parts, for the benches and tests that look inside.
    DeskCore& core() { return *m_core; }
    ServerSelection& servers() { return *m_servers; }
    Journal& journal() { return *m_journal; }
    ProgressCounter& counter() { return *m_counter; }

Q_SIGNALS:
    void verdict(const Verdict& verdict);
    // No verdict yet DeskCore::kCheckingDelay after a scan started.
    void checking(const QString& code);
    void statusChanged();
    // The screen face configured in the event's database, read after the
    // start-up pick; none when it could not be read.
    void screenFaceRead(const std::optional<QString>& face);
    // A server pick has ended (the status may name its fault).
    void serverPicked();
    // What the search found for text (empty when there is no copy).
    void found(const QString& text, const QList<OfflineCopyReader::Found>& hits);

private:
    class LinkObserver;
    void deliver(const Verdict& v);
    void playFor(const Verdict& v);
    void readScreenFace();
    void setLink(DeskStatus::Link link, const QString& problem);
    void refreshOffline();
    void refreshFigure();

    const Settings& m_settings;
    VerdictSounds& m_sounds;
    DeskStatus m_status;
    int m_picked = 0;
    bool m_faceAfterPick = false;
    bool m_backgroundStarted = false;
    std::unique_ptr<LinkObserver> m_observer;
    std::unique_ptr<ServerSelection> m_servers;
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<ProgressCounter> m_counter;
    // Last: it goes first, and its thread with it, while what it uses lives.
    std::unique_ptr<DeskCore> m_core;
};
