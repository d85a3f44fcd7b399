#pragma once

class QApplication;

// The station's life: settings check, error reporting, the window, start-up
// once it is on screen, and the event loop until the window closes. Returns the
// process exit code.
int RunStation(QApplication& app);
