#pragma once

#include <QString>

// The user locale's digit-grouping and decimal symbols, as IsNumberText needs
// them. Each query asks the locale afresh; IsNumberText keeps the answers in
// the two globals below and asks only while a global is still empty, so a
// locale whose symbol is itself empty is asked on every call.
QString ThousandsSeparator();
QString DecimalSeparator();

extern QString strThousandsSep;
extern QString strDecimalSep;

// Empties both globals, so the next IsNumberText fills them again. For tests
// and for ScopedUserLocale; the station itself never refreshes them.
void ResetLocaleSymbolCache();
