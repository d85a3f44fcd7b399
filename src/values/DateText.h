#pragma once

#include "values/UserLocale.h"

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

// The date that stands for "no date": 1900-01-01 00:00:00, the reading of
// "01-01-1900".
QDateTime DateSentinel();
// Serial number 0 of the runtime's dates: 1899-12-30 00:00:00.
QDateTime ZeroDate();

bool IsDateSentinel(const QDateTime& date);
bool IsZeroDate(const QDateTime& date);

// Years the runtime's dates can hold.
constexpr int kFirstDateYear = 100;
constexpr int kLastDateYear = 9999;

// Reads a date as the user locale writes it: three numeric fields separated by
// "-", "/" or "." in the locale's order (a field of three or four digits first
// means year-month-day), a two-digit year taken as 1930-2029, and an optional
// time "h:mm" or "h:mm:ss" after a blank. A time alone is a time on the zero
// date. Month names are not read.
std::optional<QDateTime> ParseDateText(QStringView text, DateOrder order);
std::optional<QDateTime> ParseDateText(QStringView text);

// The user's short date form, with " HH:mm:ss" added when the value carries a
// time of day.
QString DateValueText(const QDateTime& date);

// Days since the zero date, the time of day as the fraction; before the zero
// date the fraction still counts forward from midnight (-1.25 is 1899-12-29
// 06:00), as the runtime keeps it.
double DateToSerial(const QDateTime& date);
// Throws AppError(Overflow) outside the years 100 to 9999.
QDateTime SerialToDate(double serial);
