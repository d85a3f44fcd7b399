#pragma once

// Read before the embedded engine's pickup-flow tests so that the very same
// checks run against the TDS server: their fixture becomes the TDS one.
#include "tds/TdsStationFixture.h"

#define StationFixture TdsStationFixture
