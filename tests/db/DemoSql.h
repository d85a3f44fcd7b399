#pragma once

#include <QString>

#include "pickup/PickupQueries.h"

// The station's two lookups, with the code as a parameter.
inline const QString& kRegistrationQuery = PickupQueries::Registration;
inline const QString& kGroupQuery = PickupQueries::Group;

inline QString sqliteConnectionString(const QString& path) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;"
                          "Password=Pw-5D2E8B41-never-shown;Initial Catalog=Maratona;Data Source=sqlite:") +
           path + QStringLiteral(";Connect Timeout=15");
}
