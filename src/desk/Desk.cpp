/*
 * Ties the window-free desk to its parts: the constructor builds the server selection, journal,
 * progress counter and desk core, and wires the core's signals back here, so that each verdict
 * passes through deliver() to the window, the journal, the counter and the sounds. Server picks
 * and closing are handed to the core's desk thread with runOnDesk, and their endings come back on
 * this thread through the then callbacks. The link observer turns the check's reports into queued
 * updates of m_status. The expected order is beginStartUp, a pick, finishStartUp, then
 * startBackground.
 */
#include "desk/Desk.h"

#include "db/Connection.h"
#include "desk/DeskLogging.h"
#include "pickup/DeskFiles.h"
#include "pickup/Journal.h"
#include "pickup/ProgressCounter.h"
#include "sound/Sound.h"
#include "report/AppError.h"
#include "report/ErrorReport.h"
#include "desk/ConnectionChoice.h"
#include "desk/ServerConnection.h"
#include "desk/ServerSelection.h"
#include "desk/Settings.h"
#include "desk/StationFont.h"

#include <QPointer>
#include <QSysInfo>

// The desk folder fallback and an unreadable offline setting are logged under this category.
Q_LOGGING_CATEGORY(lcDesk, "pickup.desk")

// The check's reports come on the desk's thread; the status is the desk's,
// kept on its own thread.
class Desk::LinkObserver final : public ConnectionObserver {
public:
    // m_desk is held as a plain pointer; post() guards each use of it with a QPointer.
    explicit LinkObserver(Desk& desk) : m_desk(&desk) {}
    void reconnectStarted() override {
        post([](Desk& d) { d.setLink(DeskStatus::Link::Connecting, QString()); });
    }
    // standing is copied into the queued call, because the reference passed here need not live
    // until that call runs.
    void reconnectEnded(bool open, const OperatorMessages::ServerStanding& standing) override {
        post([open, standing](Desk& d) {
            d.m_status.openFault = standing.openFault;
            d.m_status.server = standing.server;
            d.m_status.host = standing.host;
            d.setLink(open ? DeskStatus::Link::Connected : DeskStatus::Link::Failed, standing.entryFault);
            // A figure read while the link was down is a past one.
            if (open)
                d.m_counter->readNow();
        });
    }
    // Only the link and the problem change; openFault, server and host keep what the last
    // reconnectEnded set.
    void linkLost() override {
        post([](Desk& d) { d.setLink(DeskStatus::Link::Failed, QString()); });
    }
    void entryChanged(const OperatorMessages::ServerStanding& standing) override {
        // Traced: a fault gives Failed with that fault; no fault while Failed gives Idle; no fault
        // while Connecting or Connected leaves the link as it is.
        const QString fault = standing.entryFault;
        post([fault](Desk& d) {
            if (!fault.isEmpty())
                d.setLink(DeskStatus::Link::Failed, fault);
            // A fault of the previous entry no longer holds; the
            // connection's own progress takes the line from here.
            else if (d.m_status.link == DeskStatus::Link::Failed)
                d.setLink(DeskStatus::Link::Idle, QString());
        });
    }

private:
    // Queues f on the desk's thread; a call that arrives after the desk is destroyed finds the
    // QPointer null and does nothing.
    template <class F> void post(F&& f) {
        QPointer<Desk> desk = m_desk;
        QMetaObject::invokeMethod(m_desk, [desk, f = std::forward<F>(f)] {
            if (desk)
                f(*desk);
        }, Qt::QueuedConnection);
    }
    Desk* m_desk;
};

namespace {
// The desk folder the operators' group shares, and the desk's name.
DeskFiles::Place deskPlace(const Settings& settings) {
    const DeskFiles::Place place =
        DeskFiles::place(settings.value(Settings::DeskFolder), settings.value(Settings::JournalFolder),
                         settings.value(Settings::DeskName), Journal::defaultFolder(QString()),
                         QSysInfo::machineHostName());
    // A non-empty why means the configured folder was not taken and place.folder names the one
    // used instead; the desk goes on with it and only logs.
    if (!place.why.isEmpty())
        qCWarning(lcDesk).noquote() << "the desk folder cannot be used, the desk keeps its files in" << place.folder
                                    << "-" << place.why;
    return place;
}

std::optional<OfflineMode::Setup> offlineSetup(const Settings& settings, const DeskFiles::Place& place,
                                                   ServerSelection& servers) {
    bool understood = true;
    const bool enabled = settings.flag(Settings::OfflineEnabled, &understood);
    // A value that is neither yes nor no is only logged; enabled then holds what flag() returned
    // for it, which the message names as the default.
    if (!understood)
        qCWarning(lcDesk).noquote() << Settings::keyName(Settings::OfflineEnabled) << "is neither yes nor no:"
                                    << settings.value(Settings::OfflineEnabled) << "- taken as"
                                    << Settings::defaultValue(Settings::OfflineEnabled);
    // Disabled gives nullopt, and the core is then built without an offline mode.
    if (!enabled)
        return std::nullopt;
    OfflineMode::Setup setup;
    setup.folder = place.folder;
    setup.deskName = place.name;
    ConnectionCheck* check = &servers.check();
    // The string is asked of the check on each call, so the offline side follows later picks
    // rather than the server current at start-up.
    setup.connectionString = [check] { return check->serverString(); };
    return setup;
}
} // namespace

// m_observer is declared before m_servers, so the observer already exists when the selection is
// given its pointer.
Desk::Desk(const Settings& settings, VerdictSounds& sounds, ConnectionSeal seal, QObject* parent)
    : QObject(parent), m_settings(settings), m_sounds(sounds), m_observer(std::make_unique<LinkObserver>(*this)),
      m_servers(std::make_unique<ServerSelection>(std::move(seal), m_observer.get())) {
    const DeskFiles::Place place = deskPlace(settings);
    // The journal asks for the entry name on each line it writes; before any pick m_picked is 0
    // and the name is empty.
    m_journal = std::make_unique<Journal>(place.journalFolder, place.name, [this] {
        return m_picked == 0 ? QString() : ServerEntryName(m_picked);
    });
    // Trouble set here is cleared again by deliver() once a record succeeds.
    m_journal->setTroubleObserver([this](const QString& what) {
        m_status.journalTrouble = what;
        Q_EMIT statusChanged();
    });
    ConnectionCheck* check = &m_servers->check();
    // Like the offline setup, the counter reads the server string through the check each time, so
    // it follows the current pick.
    m_counter = std::make_unique<ProgressCounter>([check] { return check->serverString(); });
    m_counter->hold(); // until startBackground()
    connect(m_counter.get(), &ProgressCounter::changed, this, [this] { refreshFigure(); });

    m_core = std::make_unique<DeskCore>(m_servers->check(), offlineSetup(settings, place, *m_servers));
    connect(m_core.get(), &DeskCore::verdict, this, [this](const Verdict& v) { deliver(v); });
    connect(m_core.get(), &DeskCore::checking, this, &Desk::checking);
    connect(m_core.get(), &DeskCore::offlineStatusChanged, this, [this] { refreshOffline(); });
    connect(m_core.get(), &DeskCore::found, this, &Desk::found);
    // How each provisional handout ended goes to the journal, and the
    // figure is read again at once: the replay has just changed it.
    connect(m_core.get(), &DeskCore::replayEnded, this, [this](const QList<OfflineReplay::Outcome>& outcomes) {
        for (const OfflineReplay::Outcome& o : outcomes)
            m_journal->recordSettled(OfflineReplay::handoutVerdict(o), o.confirmed, o.reason);
        m_counter->readNow();
    });
    // Taken once here without a signal; later changes arrive through offlineStatusChanged and
    // refreshOffline().
    m_status.offline = m_core->offlineStatus();
}

Desk::~Desk() {
    // The core's thread ends first, while the connection it uses lives.
    m_core.reset();
    m_counter.reset();
}

// The flag makes the next pick read the screen face. A missing or empty file, or any first line
// but "2" or "3", gives 1; an unreadable file throws AppError from readFirstLine out of here,
// after the flag is already set.
int Desk::beginStartUp() {
    m_faceAfterPick = true;
    return ConnectionChoice::serverFromLine(
        ConnectionChoice::readFirstLine(ConnectionChoice::filePath(m_settings)));
}

// A pick that ran in between has cleared the flag and read the face itself, so the face is never
// read twice.
void Desk::finishStartUp() {
    // No pick was raised (no remembered entry could be selected).
    if (std::exchange(m_faceAfterPick, false))
        readScreenFace();
}

// The shared optional is written by the work on the desk's thread and read by then on this thread,
// which runOnDesk queues only after the work has returned; if the work throws, runOnDesk logs it
// and the face stays nullopt.
void Desk::readScreenFace() {
    auto face = std::make_shared<std::optional<QString>>();
    ConnectionCheck* check = &m_servers->check();
    m_core->runOnDesk([check, face] { *face = ReadConfiguredScreenFace(*check); },
                      [this, face] { Q_EMIT screenFaceRead(*face); });
}

void Desk::pickServer(int item, std::function<void()> then) {
    // Only the first pick after beginStartUp reads the face; the exchange clears the flag for any
    // later pick.
    const bool faceAfter = std::exchange(m_faceAfterPick, false);
    m_picked = item;
    // The figure of the last server is a past one now.
    m_counter->serverChanging();
    ServerSelection* servers = m_servers.get();
    const QString problem = ServerEntryProblem(item, m_settings);
    servers->check().setEntry(ServerEntryLabel(item, m_settings), problem);
    if (!problem.isEmpty()) {
        // Nothing is opened, and whatever was open is let go: scans must
        // say why they cannot run instead of using the last server.
        m_core->runOnDesk([servers] { servers->forget(); }, [this, then] {
            Q_EMIT serverPicked();
            if (then)
                then();
        });
        // A refused start-up pick still answers the face read, with none, emitted at once and
        // before serverPicked, which waits for the forget job.
        if (faceAfter)
            Q_EMIT screenFaceRead(std::nullopt);
        return;
    }
    QByteArray sealed;
    QString choice;
    try {
        QString plain = BuildConnectionString(item, m_settings, &choice);
        sealed = servers->seal().seal(plain.toLatin1());
        // The plain text is overwritten with spaces before it is cleared, so this string's buffer
        // does not keep the password as written.
        plain.fill(QLatin1Char(' '));
        plain.clear();
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("FXServidor_Click"), e);
        if (then)
            then();
        return;
    }
    auto face = std::make_shared<std::optional<QString>>();
    auto failure = std::make_shared<std::optional<AppError>>();
    const QString choiceFile = ConnectionChoice::filePath(m_settings);
    m_core->runOnDesk(
        [servers, sealed, choice, choiceFile, face, failure, faceAfter] {
            *failure = servers->connect(sealed, choice, choiceFile);
            if (faceAfter)
                *face = ReadConfiguredScreenFace(servers->check());
        },
        [this, then, face, failure, faceAfter] {
            if (*failure)
                ReportError(ReportLabels::Window, QStringLiteral("FXServidor_Click"), **failure);
            // The counter was told the server is changing; the figure for the new one is read now
            // that the attempt has ended.
            m_counter->readNow();
            // Before startBackground the core is not told; startBackground tells it once, about
            // whatever server has been picked by then.
            if (m_backgroundStarted)
                m_core->serverPicked();
            if (faceAfter)
                Q_EMIT screenFaceRead(*face);
            Q_EMIT serverPicked();
            if (then)
                then();
        });
}

void Desk::startBackground() {
    // The exchange makes every call after the first return at once.
    if (std::exchange(m_backgroundStarted, true))
        return;
    m_counter->release();
    // The copy's keeper starts from the server picked by now, if any.
    m_core->serverPicked();
}

DeskCore::Entered Desk::enter(const QString& fieldText) {
    const DeskCore::Entered entered = m_core->enter(fieldText);
    // Only Busy sounds here; a Scanning enter gets its sound from deliver() when the verdict
    // arrives, and a Reshown one from the reshown verdict the core emits through the same path.
    if (entered == DeskCore::Entered::Busy)
        m_sounds.playError();
    return entered;
}

DeskCore::Entered Desk::enterFound(const QString& code) {
    const DeskCore::Entered entered = m_core->enterFound(code);
    if (entered == DeskCore::Entered::Busy)
        m_sounds.playError();
    return entered;
}

void Desk::search(const QString& text, int limit) {
    m_core->search(text, limit);
}

std::optional<Verdict> Desk::undoable() const {
    return m_core->undoable();
}

bool Desk::undoLast() {
    const bool started = m_core->undoLast();
    // False means nothing was started and no verdict will follow, so the error sound is the only
    // answer.
    if (!started)
        m_sounds.playError();
    return started;
}

bool Desk::busy() const {
    return m_core->busy();
}

bool Desk::idle() const {
    return m_core->idle();
}

QString Desk::lastCode() const {
    return m_core->lastCode();
}

void Desk::close() {
    ServerSelection* servers = m_servers.get();
    // Queued on the desk's thread: this returns before the connection is closed.
    m_core->runOnDesk([servers] { servers->closeConnection(); });
}

void Desk::deliver(const Verdict& v) {
    // Painted first, then the journal's line on disk, then the sound.
    Q_EMIT verdict(v);
    // A successful record clears a standing trouble report, so the window hears one statusChanged
    // for the recovery.
    if (m_journal->record(v) && !m_status.journalTrouble.isEmpty()) {
        m_status.journalTrouble.clear();
        Q_EMIT statusChanged();
    }
    m_counter->verdictGiven();
    playFor(v);
}

void Desk::playFor(const Verdict& v) {
    switch (v.kind) {
    case Verdict::Kind::Accepted:
    case Verdict::Kind::Reshown:
        if (v.provisional)
            m_sounds.playProvisional();
        else
            m_sounds.playOk();
        break;
    case Verdict::Kind::AlreadyCollected:
    case Verdict::Kind::Cancelled:
    case Verdict::Kind::NotFound:
    case Verdict::Kind::InDoubt:
    case Verdict::Kind::Undone:
        // An undo asks for the bib back: the same call for attention.
        m_sounds.playError();
        break;
    // Error plays no sound, unlike the refusals above.
    case Verdict::Kind::Error:
        break;
    }
}

// Ends in refreshFigure(), which emits statusChanged, so each link change reaches the window
// together with a freshly read figure.
void Desk::setLink(DeskStatus::Link link, const QString& problem) {
    m_status.link = link;
    m_status.problem = problem;
    refreshFigure();
}

void Desk::refreshOffline() {
    m_status.offline = m_core->offlineStatus();
    Q_EMIT statusChanged();
}

// The counter's values are copied whole into the status; this runs on each counter change and each
// link change.
void Desk::refreshFigure() {
    DeskStatus::Figure f;
    f.have = m_counter->haveFigure();
    f.delivered = m_counter->delivered();
    f.valid = m_counter->valid();
    f.readAt = m_counter->readAt();
    f.current = m_counter->current();
    m_status.figure = f;
    Q_EMIT statusChanged();
}
