#include "db/ConnectionCheck.h"

#include "db/ConnectionString.h"
#include "db/DbLogging.h"
#include "db/OperatorMessages.h"
#include "db/Connection.h"
#include "db/ConnectionSeal.h"

#include <QEventLoop>
#include <QPointer>
#include <optional>

namespace {

constexpr int kReconnectTimeout = 10;

constexpr int kAttempts = 4;

// The error of the last operation, when there was one. Operations of the
// probe and the reconnect never end the check; they only leave this behind.
struct LastError {
    bool set = false;
    std::optional<AppError> error;
    void clear() {
        set = false;
        error.reset();
    }
    void recordError(const AppError& e) {
        set = true;
        error = e;
    }
    template <class F> void record(F&& operation) {
        try {
            operation();
        } catch (const AppError& e) {
            recordError(e);
        } catch (const std::exception&) {
            set = true;
        }
    }
};

// Waits while the connection is connecting, handling the application's events
// meanwhile (no polling: the loop sleeps until openFinished or an event).
// Returns false when the wait was cut short because the application is
// quitting; the connection is then still connecting.
bool waitForOpen(Connection& cn) {
    QPointer<Connection> guard(&cn);
    if (cn.State() != adStateConnecting)
        return true;
    QEventLoop loop;
    bool finished = false;
    // A notice of an earlier open may still be queued; only the end of this
    // one ends the wait.
    QObject::connect(&cn, &Connection::openFinished, &loop, [&] {
        if (guard && guard->State() != adStateConnecting) {
            finished = true;
            loop.quit();
        }
    });
    QObject::connect(&cn, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Quitting the application ends every running event loop, this one too
    // (and a loop started after that returns at once): the loop then ends
    // with the open still under way.
    loop.exec();
    return finished || (guard && guard->State() != adStateConnecting);
}

} // namespace

ConnectionCheck::ConnectionCheck(Connection& connection, const ConnectionSeal& seal, ConnectionObserver* observer)
    : m_connection(connection), m_seal(seal), m_observer(observer) {}

void ConnectionCheck::setEntry(const QString& label, const QString& entryFault) {
    OperatorMessages::ServerStanding standing;
    {
        std::lock_guard lock(m_mutex);
        m_standing.label = label;
        OperatorMessages::splitLabel(label, &m_standing.server, &m_standing.host);
        m_standing.entryFault = entryFault;
        // A refusal was the previous entry's; this one has not been tried.
        m_standing.openFault = OperatorMessages::Fault::None;
        standing = m_standing;
    }
    if (m_observer)
        m_observer->entryChanged(standing);
}

OperatorMessages::ServerStanding ConnectionCheck::standing() const {
    std::lock_guard lock(m_mutex);
    return m_standing;
}

void ConnectionCheck::linkLost() {
    if (m_observer)
        m_observer->linkLost();
}

void ConnectionCheck::setServer(const QByteArray& sealed) {
    std::lock_guard lock(m_mutex);
    m_sealed = sealed;
}

QByteArray ConnectionCheck::server() const {
    std::lock_guard lock(m_mutex);
    return m_sealed;
}

bool ConnectionCheck::encryptionRequired() const {
    try {
        return ConnectionTarget::parse(serverString()).encryptRequired;
    } catch (const AppError&) {
        return false;
    }
}

QString ConnectionCheck::serverString() const {
    // Sealed texts are single-byte, as the server selection seals them.
    return QString::fromLatin1(m_seal.unseal(server()));
}

void ConnectionCheck::setConnectedHandler(std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    m_connected = std::move(handler);
}

QString ConnectionCheck::probeStatement(bool embedded) {
    return embedded ? QStringLiteral("SELECT 0 as valor") : QStringLiteral("SELECT @@TRANCOUNT as valor");
}

CheckResult ConnectionCheck::run() {
    using Kind = CheckResult::Kind;
    if (server().isEmpty())
        return {};

    Connection* cn = &m_connection;
    int state = adStateClosed;
    try {
        state = cn->State();
    } catch (const AppError& e) {
        return {Kind::Failed, e.description()};
    } catch (const std::exception& e) {
        return {Kind::Failed, QString::fromLocal8Bit(e.what())};
    }
    if (state == adStateConnecting)
        return {Kind::Opening, {}};

    LastError err;
    bool alive = false;
    if (state == adStateOpen) {
        err.clear();
        std::unique_ptr<Recordset> rs;
        err.record([&] { rs = cn->Execute(probeStatement(cn->isEmbedded())); });
        alive = !err.set;
        if (rs && rs->State() == adStateOpen)
            err.record([&] { rs->Close(); });
        // A probe given up at its caller's deadline met a link that froze:
        // reconnecting now would spend the logins' time on top of it. The
        // caller ends its work with this, and the next check reconnects.
        if (!alive && err.error && err.error->number() == kErrStatementGivenUp) {
            qCWarning(lcDb) << "the database did not answer the probe in time; the connection was given up";
            return {Kind::Failed, err.error->description()};
        }
    }
    if (alive)
        return {};

    err.clear();
    qCInfo(lcDb) << (state == adStateOpen ? "the database stopped answering; reconnecting"
                                          : "connecting to the database");
    if (m_observer)
        m_observer->reconnectStarted();
    const int previousTimeout = cn->ConnectionTimeout();
    err.record([&] { cn->Close(); });
    err.record([&] { cn->setConnectionTimeout(kReconnectTimeout); });

    bool quitting = false;
    std::optional<AppError> lastOpenError;
    // One asynchronous open and its wait; true when it ended without an error.
    // quitting is set when the application quit during the wait.
    auto openAndWait = [&] {
        err.clear();
        err.record([&] { cn->OpenAsync(); });
        quitting = !waitForOpen(*cn);
        if (quitting)
            return false;
        if (auto e = cn->takeOpenError())
            err.recordError(*e);
        if (!err.set)
            return true;
        lastOpenError = err.error;
        return false;
    };
    for (int attempt = 1; attempt <= kAttempts && !quitting; ++attempt) {
        if (cn->State() == adStateOpen)
            continue;
        if (openAndWait() || quitting)
            break;

        err.record([&] { cn->Close(); });
        const QString plain = serverString();
        // An unseal that failed would leave the connection without any string.
        if (!plain.isEmpty())
            cn->setConnectionString(plain);
        err.record([&] { cn->setConnectionTimeout(kReconnectTimeout); });
        if (openAndWait() || quitting)
            break;
    }

    err.record([&] { cn->setConnectionTimeout(previousTimeout); });
    if (cn->State() == adStateOpen) {
        qCInfo(lcDb) << "database connection open after" << cn->openCount() << "open(s) in all";
        std::function<void()> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_connected;
        }
        if (handler) {
            try {
                handler();
            } catch (const AppError& e) {
                qCWarning(lcDb) << "after connecting:" << e.number() << e.description();
            }
        }
    } else if (lastOpenError) {
        qCWarning(lcDb) << "no database connection to" << standing().label << ":"
                        << lastOpenError->number() << lastOpenError->description();
    } else {
        qCWarning(lcDb) << "no database connection";
    }
    const bool open = cn->State() == adStateOpen;
    const bool encrypted = encryptionRequired();
    OperatorMessages::ServerStanding standing;
    {
        std::lock_guard lock(m_mutex);
        m_standing.openFault = open || !lastOpenError
                                   ? OperatorMessages::Fault::None
                                   : OperatorMessages::classifyOpen(lastOpenError->number(),
                                                                    lastOpenError->description(), encrypted);
        standing = m_standing;
    }
    if (m_observer)
        m_observer->reconnectEnded(open, standing);
    err.clear();
    // Leaving while the application quits: the open is still under way.
    if (quitting)
        return {Kind::Opening, {}};
    // A string that names no database is a configuration fault, not a lost
    // server: say so instead of leaving the caller to find a closed connection.
    if (!open && lastOpenError && lastOpenError->number() == kErrInvalidConnectionString)
        return {Kind::Failed, lastOpenError->description()};
    return {};
}
