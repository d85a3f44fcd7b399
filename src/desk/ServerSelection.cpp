#include "desk/ServerSelection.h"

#include "desk/ConnectionChoice.h"
#include "desk/DeskLogging.h"

ServerSelection::ServerSelection(ConnectionSeal seal, ConnectionObserver* observer)
    : m_seal(std::move(seal)), m_check(m_connection, m_seal, observer) {}

ServerSelection::~ServerSelection() {
    m_check.setConnectedHandler({});
}

void ServerSelection::rememberChoice() {
    // A pick is remembered when its open succeeds and again when the pick
    // ends; the second write would only repeat the first.
    if (m_written == m_choice && m_writtenTo == m_choiceFile)
        return;
    ConnectionChoice::write(m_choiceFile, m_choice);
    m_written = m_choice;
    m_writtenTo = m_choiceFile;
}

void ServerSelection::letGo() {
    if (m_connection.State() != adStateClosed)
        m_connection.Close();
    m_check.setServer({});
}

std::optional<AppError> ServerSelection::connect(const QByteArray& sealed, const QString& choice,
                                                 const QString& choiceFile) {
    try {
        // An open still under way for an earlier pick is let go: this pick
        // takes effect now, not after that server's login timeout.
        letGo();
        m_choice = choice;
        m_choiceFile = choiceFile;
        // Each pick is written at least once: the file may have been
        // changed since (another station, by hand).
        m_written.clear();
        // A later reconnect that reaches this server (after this selection
        // could not) is remembered as well.
        m_check.setConnectedHandler([this] { rememberChoice(); });
        m_check.setServer(sealed);
        m_connection.setConnectionString(QString::fromLatin1(m_seal.unseal(sealed)));
        m_check.run();
        // A pick made while this one waited has replaced the connection
        // string: whatever is open now is that pick's server.
        if (m_connection.State() == adStateOpen)
            rememberChoice();
    } catch (const AppError& e) {
        return e;
    }
    return std::nullopt;
}

void ServerSelection::forget() {
    try {
        letGo();
    } catch (const AppError& e) {
        qCWarning(lcDesk) << "letting the server go failed:" << e.number() << e.description();
    }
}

void ServerSelection::closeConnection() {
    try {
        if (m_connection.State() != adStateClosed)
            m_connection.Close();
    } catch (...) {
        // Closing is never refused.
    }
}
