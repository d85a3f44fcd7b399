#include "pickup/ProgressCounter.h"

#include "db/Connection.h"
#include "pickup/PickupLogging.h"
#include "report/AppError.h"
#include "values/Value.h"

#include <memory>
#include <utility>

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

qint64 countOf(const Value& v) {
    if (v.kind() == Value::Kind::Text)
        return v.asText().trimmed().toLongLong();
    return v.isNumeric() ? qint64(v.numeric()) : 0;
}

} // namespace

// What one read gave.
struct ProgressCounter::Count {
    bool ok = false;
    qint64 delivered = 0;
    qint64 valid = 0;
    QString error;
};

ProgressCounter::Count ProgressCounter::read(BackgroundConnection& cn, const QString& connectionString) {
    Count count;
    try {
        auto rs = cn.open(connectionString).Execute(ProgressCounter::kQuery);
        if (rs->EOF_())
            throw AppError(ErrNo::ProviderError, QStringLiteral("the count gave no row"));
        count.valid = countOf(rs->Fields(QStringLiteral("validas")));
        count.delivered = count.valid - countOf(rs->Fields(QStringLiteral("por_entregar")));
        rs->Close();
        cn.readDone();
        count.ok = true;
    } catch (const AppError& e) {
        count.error = e.description();
        cn.drop();
    } catch (const std::exception& e) {
        count.error = QString::fromLocal8Bit(e.what());
        cn.drop();
    }
    return count;
}

ProgressCounter::ProgressCounter(std::function<QString()> connectionString, int minGapMs, QObject* parent)
    : QObject(parent), m_connectionString(std::move(connectionString)), m_minGapMs(minGapMs),
      m_reader("progress-counter", kCallLimit, this) {
    m_gap.setSingleShot(true);
    connect(&m_gap, &QTimer::timeout, this, [this] { readNow(); });
    m_period.setInterval(kPeriodMs);
    connect(&m_period, &QTimer::timeout, this, [this] { readNow(); });
    m_period.start();
}

ProgressCounter::~ProgressCounter() {
    m_period.stop();
    m_gap.stop();
    // m_reader goes next: a read under way is cut short, one waiting for its
    // turn is dropped.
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

void ProgressCounter::hold() {
    m_held = true;
}

void ProgressCounter::release() {
    m_held = false;
    if (std::exchange(m_heldRead, false))
        readNow();
}

void ProgressCounter::readNow() {
    if (!m_enabled)
        return;
    if (m_held) {
        m_heldRead = true;
        return;
    }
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
    // A read, whatever its cause, restarts the quiet period.
    m_period.start();
    const QString cs = m_connectionString ? m_connectionString() : QString();
    m_readingFrom = cs;
    m_reader.post([this, cs](BackgroundConnection& cn) -> std::function<void()> {
        const Count count = read(cn, cs);
        return [this, count] { finished(count); };
    });
    Q_EMIT readStarted();
}

void ProgressCounter::finished(const Count& count) {
    m_running = false;
    bool ok = count.ok;
    // A figure of the server that was in use before a change is not shown.
    if (ok && m_connectionString && m_connectionString() != m_readingFrom) {
        m_again = true;
        ok = false;
    }
    if (ok) {
        m_delivered = count.delivered;
        m_valid = count.valid;
        m_readAt = QDateTime::currentDateTime();
        m_current = true;
        m_lastError.clear();
    } else {
        if (count.error != m_lastError)
            qCInfo(lcPickup) << "progress count not read:" << count.error;
        m_lastError = count.error;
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

