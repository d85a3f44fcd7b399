/*
 * Converts between the station's Value and the QVariant the Qt SQL drivers bind and return.
 * toBindable maps each Value kind to a bindable variant; for the embedded engine a date goes out
 * as text. fromVariant maps the driver's types back, and in a date column it turns text in the
 * stored form into a date through parseStoredDate. storedDateText writes exactly a form that
 * parseStoredDate reads back.
 */
#include "db/DbValues.h"

namespace DbValues {

QVariant toBindable(const Value& value, bool embedded) {
    switch (value.kind()) {
    case Value::Kind::Null:
        // A null QVariant typed as QString, so the driver binds a typed NULL.
        return QVariant(QMetaType::fromType<QString>());
    case Value::Kind::Text:
        // The drivers take a null QString for SQL NULL; empty text is not NULL.
        return value.asText().isNull() ? QVariant(QStringLiteral("")) : QVariant(value.asText());
    case Value::Kind::Number:
        return value.asNumber();
    case Value::Kind::Integer:
        return value.asInteger();
    case Value::Kind::Boolean:
        return int(value.asBoolean());
    case Value::Kind::Date:
        // Embedded dates go out as text so that text comparison orders them.
        if (embedded)
            return storedDateText(value.asDate());
        return value.asDate();
    }
    return {};
}

Value fromVariant(const QVariant& variant, bool dateColumn) {
    if (variant.isNull())
        return Value();
    switch (variant.typeId()) {
    case QMetaType::Bool:
        return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Value(variant.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Value(variant.toDouble());
    case QMetaType::QDateTime:
        return Value(variant.toDateTime());
    case QMetaType::QDate:
        return Value(variant.toDate());
    case QMetaType::QByteArray:
        return Value(QString::fromUtf8(variant.toByteArray()));
    case QMetaType::QString: {
        const QString text = variant.toString();
        // Text in a date column that does not parse stays text.
        if (dateColumn) {
            if (auto date = parseStoredDate(text))
                return Value(*date);
        }
        return Value(text);
    }
    default:
        return Value(variant.toString());
    }
}

namespace {
// Reads exactly `count` digits at `pos`; -1 when any is missing.
int digits(QStringView s, qsizetype pos, int count) {
    // Counts past the end give -1, e.g. pos 3, count 3 in a 5-character view.
    if (pos + count > s.size())
        return -1;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = s[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}
} // namespace

std::optional<QDateTime> parseStoredDate(QStringView s) {
    s = s.trimmed();
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    // s[4] and s[7] are read only once the day digits at 8..9 were found, so the view holds at
    // least ten characters.
    if (year < 0 || month < 0 || day < 0 || s[4] != u'-' || s[7] != u'-')
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    if (s.size() == 10)
        return CivilDateTime(date);
    // Lengths 11 to 15 are refused; 16 is 'yyyy-MM-dd HH:mm' with seconds at zero.
    if (s.size() < 16 || (s[10] != u' ' && s[10] != u'T') || s[13] != u':')
        return std::nullopt;
    // Either may be -1 here; both are checked with the time below.
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2);
    int second = 0, msec = 0;
    if (s.size() > 16) {
        if (s.size() < 19 || s[16] != u':' || (second = digits(s, 17, 2)) < 0)
            return std::nullopt;
        if (s.size() > 19) {
            // Longer than 26 means more than six fraction digits, which are refused.
            if (s[19] != u'.' || s.size() < 21 || s.size() > 26)
                return std::nullopt;
            // One to three digits of fraction are milliseconds; more are cut.
            const qsizetype n = qMin<qsizetype>(3, s.size() - 20);
            int frac = digits(s, 20, int(n));
            // Digits beyond the third must still be digits.
            if (frac < 0 || digits(s, 20, int(s.size() - 20)) < 0)
                return std::nullopt;
            for (qsizetype i = n; i < 3; ++i)
                frac *= 10;
            msec = frac;
        }
    }
    const QTime time(hour, minute, second, msec);
    if (hour < 0 || minute < 0 || !time.isValid())
        return std::nullopt;
    return CivilDateTime(date, time);
}

QString storedDateText(const QDateTime& dateTime) {
    // 12:30:00.000 is written as "12:30:00", with no fraction.
    return dateTime.toString(dateTime.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                    : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace DbValues
