/*
 * Gives each value kind its text: texts as they stand, integers in plain decimal, numbers and
 * dates through the shared text helpers, booleans as English words and NULL as the empty text.
 */
#include "values/ValueText.h"

#include "values/DateText.h"
#include "values/NumberText.h"

QString ValueText(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return QString();
    case Value::Kind::Text:
        return value.asText();
    case Value::Kind::Number:
        return PlainNumberText(value.asNumber());
    case Value::Kind::Integer:
        return QString::number(value.asInteger());
    case Value::Kind::Boolean:
        return value.asBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    case Value::Kind::Date:
        return DateValueText(value.asDate());
    }
    // Reached only for a kind that the switch does not list.
    return QString();
}
