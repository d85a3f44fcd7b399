#pragma once

#include "values/Value.h"

#include <QDateTime>
#include <QVariant>
#include <optional>

// Conversions between the station's Value and what the Qt SQL drivers take
// and give. The embedded engine keeps dates as text in the server's
// 'yyyy-MM-dd HH:mm:ss[.zzz]' form, so that text comparison orders them.
namespace DbValues {

// A value ready to bind. NULL is bound as a typed (text) null, booleans as 0/1.
QVariant toBindable(const Value& value, bool embedded);

// A value read from a driver. dateColumn: the column is declared as a date,
// so text in the stored date form becomes a date.
Value fromVariant(const QVariant& variant, bool dateColumn);

// 'yyyy-MM-dd', 'yyyy-MM-dd HH:mm', 'yyyy-MM-dd HH:mm:ss' or with '.zzz'
// (a 'T' may stand for the blank); anything else gives nothing.
std::optional<QDateTime> parseStoredDate(QStringView text);

// The stored text form of a date: milliseconds only when there are any.
QString storedDateText(const QDateTime& dateTime);

} // namespace DbValues
