/*
 * Gives googletest a PrintTo overload for Value, so a failed expectation names the value's kind
 * and then its contents instead of dumping its bytes.
 */
#pragma once

#include "common/QtPrinting.h"
#include "values/Value.h"

#include <ostream>

// Readable failure messages for the station's types.
inline void PrintTo(const Value& v, std::ostream* os) {
    switch (v.kind()) {
    case Value::Kind::Null:
        *os << "NULL";
        break;
    case Value::Kind::Text:
        *os << "text \"" << v.asText().toStdString() << '"';
        break;
    case Value::Kind::Number:
        *os << "number " << v.asNumber();
        break;
    case Value::Kind::Integer:
        *os << "integer " << v.asInteger();
        break;
    case Value::Kind::Boolean:
        *os << "boolean " << v.asBoolean();
        break;
    case Value::Kind::Date:
        *os << "date " << v.asDate().toString(Qt::ISODateWithMs).toStdString();
        break;
    }
}
