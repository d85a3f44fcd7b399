/*
 * Reads the server's clock with one GETDATE() statement and turns the answer into a ClockOffset
 * against this desk's civil clock. It also converts civil times to and from the text the offline
 * copy and outbox store.
 */
#include "offline/OfflineClock.h"

#include "db/Connection.h"
#include "db/DbValues.h"
#include "report/AppError.h"
#include "values/Value.h"

#include <chrono>

namespace OfflineClock {

QDateTime localCivilNow() {
    const QDateTime now = QDateTime::currentDateTime();
    return CivilDateTime(now.date(), now.time());
}

QDateTime dateOf(const Value& v) {
    if (v.kind() == Value::Kind::Date)
        return v.asDate();
    if (v.kind() == Value::Kind::Text) {
        if (auto d = DbValues::parseStoredDate(v.asText()))
            return *d;
    }
    throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
}

ClockOffset measure(Connection& cn, QDateTime* serverNow) {
    using Steady = std::chrono::steady_clock;
    const QDateTime before = localCivilNow();
    const Steady::time_point sent = Steady::now();
    auto rs = cn.Execute(QStringLiteral("SELECT GETDATE() AS agora"));
    const Steady::time_point answered = Steady::now();
    const QDateTime server = dateOf(rs->Fields(QStringLiteral("agora")));
    const qint64 roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(answered - sent).count();
    const QDateTime middle = before.addMSecs(roundTrip / 2);
    ClockOffset o;
    o.offsetMs = middle.msecsTo(server);
    // Worked numbers for this step: a 51 ms round trip puts middle at before + 25 ms, and errorMs
    // comes to (51 + 1) / 2 + 4 = 30. The + 1 rounds an odd half up, so the bound never falls
    // below the true half.
    o.errorMs = (roundTrip + 1) / 2 + kDateTimePrecisionMs;
    o.measuredAt = middle;
    if (serverNow)
        *serverNow = server;
    return o;
}

QString dateText(const QDateTime& civil) {
    if (!civil.isValid())
        return QString();
    return civil.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseDate(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return DbValues::parseStoredDate(text);
}

} // namespace OfflineClock
