#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

class Connection;
class Value;

// How far the server's clock is from this desk's, as measured at the last
// contact: a handout made while no server answers is stamped later with the
// desk's time of the handout corrected by this offset, so that it carries
// the moment the bib left the desk on the server's clock.
//
// offset = server GETDATE() - the desk's clock at the middle of the round
// trip of that one statement. The server read its clock somewhere inside the
// round trip, so the offset is off by at most half of it, plus the 1/300 s a
// DATETIME keeps; a handout's time is off by that plus whatever the desk's
// clock drifted (or was set) between the contact and the handout.
struct ClockOffset {
    qint64 offsetMs = 0;
    qint64 errorMs = -1;  // the bound above at the contact; negative: never measured
    QDateTime measuredAt; // this desk's civil time at the contact

    bool known() const { return errorMs >= 0; }
    // The server's civil time at this desk's civil time.
    QDateTime serverTime(const QDateTime& localCivil) const { return localCivil.addMSecs(offsetMs); }
};

namespace OfflineClock {
// This desk's wall clock as a civil time (see CivilDateTime).
QDateTime localCivilNow();
// A date read from the server: a date value, or text in the stored form (the
// embedded engine's GETDATE()). Throws AppError(TypeMismatch) otherwise.
QDateTime dateOf(const Value& v);
// Reads the server's clock once; serverNow receives the server's time.
ClockOffset measure(Connection& cn, QDateTime* serverNow = nullptr);
// The precision of a DATETIME column, rounded up.
constexpr qint64 kDateTimePrecisionMs = 4;
// Dates in the copy and the outbox are civil times as text,
// 'yyyy-MM-dd HH:mm:ss.zzz', so that text order is time order.
QString dateText(const QDateTime& civil);
std::optional<QDateTime> parseDate(const QString& text);
} // namespace OfflineClock
