#pragma once

#include <QString>

#include "common/TestEnv.h"
#include "pickup/PickupQueries.h"

// The station's two lookups, with the code as a parameter.
inline const QString& kRegistrationQuery = PickupQueries::Registration;
inline const QString& kGroupQuery = PickupQueries::Group;

inline QString sqliteConnectionString(const QString& path) {
    return embeddedConnectionString(path);
}
