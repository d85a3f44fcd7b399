#pragma once

#include <QString>

// The user locale's digit-grouping and decimal symbols, as IsNumberText needs
// them, asked of the locale afresh at each call.
QString ThousandsSeparator();
QString DecimalSeparator();
