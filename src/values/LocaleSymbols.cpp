/*
 * Both symbols come from the shared user-locale state, overrides included.
 */
#include "values/LocaleSymbols.h"

#include "values/UserLocale.h"

QString ThousandsSeparator() {
    return UserGroupingSymbol();
}

QString DecimalSeparator() {
    return UserDecimalSymbol();
}
