#pragma once

#include "values/Value.h"

#include <QString>

// Literal kinds: how SqlValue writes a value into SQL text.
namespace LiteralKind {
constexpr int Date = 1;
constexpr int Number = 2;
constexpr int Text = 3;
constexpr int TextNeverNull = 4;
constexpr int DateTime = 5;
constexpr int LikePattern = 6;
constexpr int Number7 = 7; // written exactly as Number
} // namespace LiteralKind

// Placed inside a quoted literal it closes the string, appends an apostrophe
// and reopens the string.
inline const QString kApostropheEscape = QStringLiteral("' + CHAR(39) + '");

// The text without the blanks (the space character only) at its two ends;
// tabs and other white space stay.
QString trimSpaces(const QString& text);

// The value as a T-SQL literal of the given kind:
//  1 date          "null" or CONVERT(DATETIME,'yyyy-mm-dd',102)
//  5 date and time "null" or CONVERT(DATETIME,'yyyy-mm-dd hh:nn:ss',102)
//    (the sentinel 1900-01-01 and the zero date 1899-12-30 at midnight are
//    null; an eight-character text ddmmyyyy is read as dd-mm-yyyy)
//  2, 7 number     "null", "1"/"0" for a boolean, or the number IsNumberText
//    accepted, with "." for decimals, no grouping, all its digits
//  3 text          "null" or the trimmed text quoted, apostrophes escaped
//  4 text          as 3, but "''" where 3 gives "null"
//  6 LIKE pattern  "'%%'" or '%words%joined%by%percent%'
//  other kinds     the empty text
// Traps nothing. A number beyond single precision whose text holds a "-"
// raises AppError(Overflow) under kinds 2 and 7.
QString SqlValue(const Value& value, int kind);

// Replaces every apostrophe by kApostropheEscape, writes the result back into
// text and returns it. Any error is reported under the "modCode" labels and
// gives the empty text, leaving the argument as it was.
QString Trtf(QString& text);

// Whether the value's text is a number once "," and "." have been taken as the
// runtime takes them: with both present, the grouping symbol is dropped; with
// one of them, it is the decimal symbol. The symbols are the user locale's
// at the time of the call.
bool IsNumberText(const Value& value);
