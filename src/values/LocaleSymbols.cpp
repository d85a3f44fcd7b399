#include "values/LocaleSymbols.h"

#include "values/UserLocale.h"

QString strThousandsSep;
QString strDecimalSep;

QString ThousandsSeparator() {
    return UserGroupingSymbol();
}

QString DecimalSeparator() {
    return UserDecimalSymbol();
}

void ResetLocaleSymbolCache() {
    strThousandsSep.clear();
    strDecimalSep.clear();
}
