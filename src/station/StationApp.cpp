#include "station/StationApp.h"

#include "db/Connection.h"
#include "report/GeneralErrorReporting.h"
#include "report/StationLog.h"
#include "pickup/sound/Sound.h"
#include "station/ServerSelection.h"
#include "station/Settings.h"
#include "station/StationWindow.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

int RunStation(QApplication& app, const Settings& settings) {
    // ~/.local/share/pickup-station/station.log, beside the system log.
    const QString logFile = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                            QStringLiteral("/station.log");
    StationLog::install(logFile);
    GeneralErrorReporting::install(logFile);
    settings.checkPasswordFilePermissions();

    ServerSelection servers;
    FolderSounds sounds;
    int rc = 0;
    {
        StationWindow window(servers, settings, sounds);
        window.show();
        // Start-up runs once the window is on screen, so that a server that
        // takes long to answer leaves a visible window behind its progress line.
        QTimer::singleShot(0, &window, [&window] { window.Form_Load(); });
        rc = app.exec();
    }

    // The window was closed while a server was still being asked to log in.
    // Nothing was opened, so nothing is left to save; waiting for the login
    // timeout would only keep a closed station's process alive.
    if (servers.connection().State() == adStateConnecting) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
