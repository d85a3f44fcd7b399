#pragma once

#include "common/RecordingSounds.h"
#include "desk/Desk.h"
#include "desk/Settings.h"

#include <QString>

// What the application hands its window, for a test that makes a window of
// its own. Declared before the window, so that it outlives it.
struct StationParts {
    StationParts() : settings(Settings::defaults()) {}
    explicit StationParts(const QString& iniPath) : settings(Settings::fromFile(iniPath)) {}

    Settings settings;
    RecordingSounds sounds;
    Desk desk{settings, sounds};
};
