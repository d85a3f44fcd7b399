#pragma once

class QApplication;
class Settings;

// The station's life: settings check, error reporting, the window, start-up
// once it is on screen, and the event loop until the window closes. Returns the
// process exit code. settings: as the installed station reads them,
// Settings::standardFiles().
int RunStation(QApplication& app, const Settings& settings);

// The allocator as the station's process uses it: made first in main, before
// any thread starts. The benches that measure the station's memory make it
// too.
void SetUpProcessMemory();
// Hands the memory the process has freed back to the system; RunStation does
// it every kTrimPeriod.
void TrimFreedMemory();
