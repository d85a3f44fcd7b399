#pragma once

class QApplication;
class Settings;

// The station's life: settings check, error reporting, the window, start-up
// once it is on screen, and the event loop until the window closes. Returns the
// process exit code. settings: as the installed station reads them,
// Settings::standardFiles().
int RunStation(QApplication& app, const Settings& settings);
