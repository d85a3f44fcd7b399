#pragma once

// Read before the embedded engine's pickup-flow tests so that the very same
// checks run against the TDS server: their fixture becomes the TDS one.
#include "tds/TdsStationFixture.h"

#define StationFixture TdsStationFixture
// The statements run in the test server's process, out of reach of a hook
// on this process's SQLite connections.
#define PICKUP_STATEMENTS_RUN_ELSEWHERE 1
