#include "pickup/ProgressCounter.h"

#include "db/Connection.h"
#include "db/ConnectionString.h"
#include "db/SqliteFunctions.h"
#include "pickup/PickupLogging.h"
#include "report/AppError.h"
#include "values/Value.h"

#include <QFile>
#include <memory>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Each count is a range of one index (see the schema): the valid ones are
// those within their validity less the cancelled ones among them (few); the
// delivered ones are the valid ones less those still to collect, counted
// likewise on an index of the unstamped rows, whose entries are short. A
// single pass with the cancellation and stamp tests on every row costs
// several times as much on the embedded engine. GETDATE() sits in a subquery
// so that an engine which would call it per row calls it once.
const QString ProgressCounter::kQuery = QStringLiteral(
    "SELECT "
    "(SELECT COUNT(*) FROM tbMaratonas_Inscricoes WHERE validade >= (SELECT GETDATE())) - "
    "(SELECT COUNT(*) FROM tbMaratonas_Inscricoes WHERE anulado <> 0 "
    "AND validade >= (SELECT GETDATE())) AS validas, "
    "(SELECT COUNT(*) FROM tbMaratonas_Inscricoes WHERE pickup_code_checked IS NULL "
    "AND validade >= (SELECT GETDATE())) - "
    "(SELECT COUNT(*) FROM tbMaratonas_Inscricoes WHERE anulado <> 0 AND pickup_code_checked IS NULL "
    "AND validade >= (SELECT GETDATE())) AS por_entregar");

namespace {

// The embedded engine is counted on a read-only handle opened for the count
// alone. The station's own connection watches the file and its log for an
// administrator's replacement and recovers from it; a second writable
// connection in the same process could, on closing, checkpoint an old log
// into a file copied over meanwhile. A read-only handle never checkpoints
// and never removes the log.
void countEmbedded(const QString& path, qint64* valid, qint64* toCollect) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto fail = [&](const char* what) {
        const QString text = QString::fromUtf8(what) + QStringLiteral(": ") +
                             QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory") + QStringLiteral(" (") +
                             path + QLatin1Char(')');
        sqlite3_close_v2(db);
        throw AppError(ErrNo::ProviderError, text);
    };
    if (opened != SQLITE_OK)
        fail("cannot open the database file");
    sqlite3_busy_timeout(db, 2000);
    if (!SqliteFunctions::registerServerFunctions(db))
        fail("cannot register GETDATE()");
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = ProgressCounter::kQuery.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail("cannot count");
    const int step = sqlite3_step(stmt);
    if (step != SQLITE_ROW) {
        sqlite3_finalize(stmt);
        fail("cannot count");
    }
    *valid = sqlite3_column_int64(stmt, 0);
    *toCollect = sqlite3_column_int64(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}

qint64 countOf(const Value& v) {
    if (v.kind() == Value::Kind::Text)
        return v.asText().trimmed().toLongLong();
    return v.isNumeric() ? qint64(v.numeric()) : 0;
}
} // namespace

// Lives on the counter's thread with its own connection.
class ProgressReader : public QObject {
    Q_OBJECT
public:
    void read(const QString& connectionString) {
        if (!m_niced) {
            // Linux schedules threads one by one: the count yields to the scans.
            ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
            m_niced = true;
        }
        bool ok = false;
        qint64 delivered = 0, valid = 0;
        QString error;
        try {
            if (connectionString.isEmpty())
                throw AppError(ErrNo::ObjectClosed, QStringLiteral("no server chosen"));
            const ConnectionTarget target = ConnectionTarget::parse(connectionString);
            if (target.engine == ConnectionTarget::Engine::Embedded) {
                m_cn.reset();
                qint64 toCollect = 0;
                countEmbedded(target.path, &valid, &toCollect);
                delivered = valid - toCollect;
                Q_EMIT done(true, delivered, valid, QString());
                return;
            }
            if (!m_cn || m_cn->ConnectionString() != connectionString || m_cn->State() != adStateOpen) {
                m_cn.reset();
                m_cn = std::make_unique<Connection>();
                m_cn->setConnectionTimeout(5);
                m_cn->setConnectionString(connectionString);
                m_cn->Open();
            }
            auto rs = m_cn->Execute(ProgressCounter::kQuery);
            if (rs->EOF_())
                throw AppError(ErrNo::ProviderError, QStringLiteral("the count gave no row"));
            valid = countOf(rs->Fields(QStringLiteral("validas")));
            delivered = valid - countOf(rs->Fields(QStringLiteral("por_entregar")));
            rs->Close();
            ok = true;
        } catch (const AppError& e) {
            error = e.description();
            // The next read opens afresh.
            m_cn.reset();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
            m_cn.reset();
        }
        Q_EMIT done(ok, delivered, valid, error);
    }
    void shutdown() { m_cn.reset(); }

Q_SIGNALS:
    void done(bool ok, qint64 delivered, qint64 valid, const QString& error);

private:
    std::unique_ptr<Connection> m_cn;
    bool m_niced = false;
};

ProgressCounter::ProgressCounter(std::function<QString()> connectionString, QObject* parent)
    : QObject(parent), m_connectionString(std::move(connectionString)) {
    m_thread.setObjectName(QStringLiteral("progress-counter"));
    m_reader = new ProgressReader;
    m_reader->moveToThread(&m_thread);
    connect(m_reader, &ProgressReader::done, this,
            [this](bool ok, qint64 d, qint64 v, const QString& e) { finished(ok, d, v, e); });
    m_thread.start(QThread::LowPriority);

    m_gap.setSingleShot(true);
    connect(&m_gap, &QTimer::timeout, this, [this] { readNow(); });
    m_period.setInterval(kPeriodMs);
    connect(&m_period, &QTimer::timeout, this, [this] { readNow(); });
    m_period.start();
}

ProgressCounter::~ProgressCounter() {
    m_period.stop();
    m_gap.stop();
    disconnect(m_reader, nullptr, this, nullptr);
    QMetaObject::invokeMethod(
        m_reader, [r = m_reader] { r->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_reader;
}

void ProgressCounter::verdictGiven() {
    // Queued: the caller is between the paint and the sound.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_enabled || m_gap.isActive())
                return;
            const qint64 since = m_lastStart.isValid() ? m_lastStart.elapsed() : qint64(m_minGapMs);
            if (since >= m_minGapMs)
                readNow();
            else
                m_gap.start(int(m_minGapMs - since));
        },
        Qt::QueuedConnection);
}

void ProgressCounter::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled)
        m_period.start();
    else {
        m_period.stop();
        m_gap.stop();
    }
}

void ProgressCounter::serverChanging() {
    // Greyed until the new server is read, once its pick has ended: a read
    // before that would still reach the old one.
    if (m_current) {
        m_current = false;
        Q_EMIT changed();
    }
}

void ProgressCounter::readNow() {
    if (!m_enabled)
        return;
    if (m_running) {
        m_again = true;
        return;
    }
    start();
}

void ProgressCounter::start() {
    m_running = true;
    m_again = false;
    m_gap.stop();
    m_lastStart.start();
    ++m_readsStarted;
    // A read, whatever its cause, restarts the quiet period.
    m_period.start();
    const QString cs = m_connectionString ? m_connectionString() : QString();
    m_readingFrom = cs;
    QMetaObject::invokeMethod(
        m_reader, [r = m_reader, cs] { r->read(cs); }, Qt::QueuedConnection);
}

void ProgressCounter::finished(bool ok, qint64 delivered, qint64 valid, const QString& error) {
    m_running = false;
    // A figure of the server that was in use before a change is not shown.
    if (ok && m_connectionString && m_connectionString() != m_readingFrom) {
        m_again = true;
        ok = false;
    }
    if (ok) {
        m_delivered = delivered;
        m_valid = valid;
        m_readAt = QDateTime::currentDateTime();
        m_current = true;
        m_lastError.clear();
    } else {
        if (error != m_lastError)
            qCInfo(lcPickup) << "progress count not read:" << error;
        m_lastError = error;
        m_current = false;
    }
    Q_EMIT changed();
    Q_EMIT readFinished();
    if (m_again && m_enabled)
        start();
}

QString ProgressCounter::grouped(qint64 n, const QString& grouping) {
    const QString digits = QString::number(n < 0 ? -n : n);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += grouping;
        out += digits[i];
    }
    return n < 0 ? QLatin1Char('-') + out : out;
}

QString ProgressCounter::text(qint64 delivered, qint64 valid, const QString& grouping,
                              const QDateTime& staleSince) {
    QString t =
        QStringLiteral("Entregues %1 de %2").arg(grouped(delivered, grouping), grouped(valid, grouping));
    if (staleSince.isValid())
        t += QStringLiteral(" às ") + staleSince.toString(QStringLiteral("HH:mm"));
    return t;
}

#include "ProgressCounter.moc"
