#pragma once

#include <QDateTime>
#include <QString>
#include <variant>

// A date as the database and the operator mean it: a calendar day and a
// wall-clock time, tied to no time zone. It is held in UTC only so that no
// rule of the machine's zone (a midnight that did not happen when the clocks
// went forward, an hour that repeats) can shift or void it; nothing ever
// converts it to another zone.
inline QDateTime CivilDateTime(const QDate& date, const QTime& time = QTime(0, 0)) {
    return QDateTime(date, time, Qt::UTC);
}

// A value as it travels between the database and the controls. SQL NULL is a
// kind of its own, distinct from the empty text; a field read from a
// recordset is handed around as its Value.
class Value {
public:
    enum class Kind { Null, Text, Number, Integer, Boolean, Date };

    Value() = default; // NULL
    Value(const QString& text) : m_data(text) {}
    Value(const char*) = delete; // would silently become a bool
    Value(double number) : m_data(number) {}
    Value(int number) : m_data(qint64(number)) {}
    Value(qint64 number) : m_data(number) {}
    Value(bool flag) : m_data(flag) {}
    // A date; with a time of day other than midnight it is a date and time.
    // Only its calendar fields are kept (see CivilDateTime).
    Value(const QDateTime& dateTime) : m_data(civil(dateTime)) {}
    Value(const QDate& date) : m_data(CivilDateTime(date)) {}

    static Value null() { return Value(); }

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Accessors for the kind the value holds; asking for another kind is a
    // programming error and asserts.
    const QString& asText() const { return std::get<QString>(m_data); }
    double asNumber() const { return std::get<double>(m_data); }
    qint64 asInteger() const { return std::get<qint64>(m_data); }
    bool asBoolean() const { return std::get<bool>(m_data); }
    const QDateTime& asDate() const { return std::get<QDateTime>(m_data); }

    bool isNumeric() const { return kind() == Kind::Number || kind() == Kind::Integer; }
    // Number or Integer widened to double.
    double numeric() const { return kind() == Kind::Integer ? double(asInteger()) : asNumber(); }

    bool operator==(const Value& other) const = default;

private:
    static QDateTime civil(const QDateTime& dateTime) {
        if (dateTime.timeSpec() == Qt::UTC)
            return dateTime;
        if (!dateTime.date().isValid() || !dateTime.time().isValid())
            return QDateTime();
        return CivilDateTime(dateTime.date(), dateTime.time());
    }

    std::variant<std::monostate, QString, double, qint64, bool, QDateTime> m_data;
};
