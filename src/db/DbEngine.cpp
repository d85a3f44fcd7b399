#include "db/DbEngine.h"

#include "db/JobThread.h"
#include "report/Secrets.h"

#include <QSqlError>

DbEngine::DbEngine(JobThread& thread, QString name, ConnectionTarget target, std::function<void()> lost)
    : m_thread(thread), m_name(std::move(name)), m_target(std::move(target)), m_lost(std::move(lost)) {}

DbEngine::~DbEngine() = default;

void DbEngine::addDatabase(const QString& driver, const QString& missing) {
    m_db = QSqlDatabase::addDatabase(driver, m_name);
    if (!m_db.isValid())
        throw AppError(ErrNo::ProviderError, missing);
}

void DbEngine::releaseDatabase(const std::function<void()>& beforeClose) {
    // A worker let go whose login came back while the process ends leaves
    // the driver to the end of the process.
    m_thread.unlessEnding([&] {
        // Statement handles go before the connection they belong to.
        if (beforeClose)
            beforeClose();
        if (!m_db.isValid())
            return;
        m_thread.call([this] {
            m_db.close();
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
        });
    });
}

AppError DbEngine::mapError(const QSqlError& error, const QString& context) const {
    bool numeric = false;
    int number = error.nativeErrorCode().toInt(&numeric);
    if (!numeric || number == 0)
        number = ErrNo::ProviderError;
    QString text = error.driverText().trimmed();
    const QString dbText = error.databaseText().trimmed();
    if (!dbText.isEmpty() && dbText != text)
        text = text.isEmpty() ? dbText : text + QStringLiteral(": ") + dbText;
    if (text.isEmpty())
        text = QStringLiteral("Unknown database error");
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    // Drivers have been known to echo their connect string; the password must
    // not travel on in an error text.
    if (m_target.password.size() >= 4)
        text.replace(m_target.password, QStringLiteral("****"));
    return AppError(number, Secrets::redact(text));
}
