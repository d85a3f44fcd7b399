#pragma once

#include "common/QtPrinting.h"
#include "values/UserLocale.h"

#include <memory>
#include <ostream>

// The two desks the cases run under: Portuguese with exactly "," for decimals
// and "." for grouping (Qt's own pt_PT groups with a no-break space), and
// en_US with "." and ",".
enum class Desk { Pt, En };

inline std::unique_ptr<ScopedUserLocale> useDesk(Desk desk) {
    if (desk == Desk::Pt)
        return std::make_unique<ScopedUserLocale>(QLocale(QLocale::Portuguese, QLocale::Portugal),
                                                  QStringLiteral(","), QStringLiteral("."));
    return std::make_unique<ScopedUserLocale>(QLocale(QLocale::English, QLocale::UnitedStates));
}

inline std::ostream& operator<<(std::ostream& os, Desk d) {
    return os << (d == Desk::Pt ? "pt" : "en");
}

