#include "station/StationApp.h"

#include "db/Connection.h"
#include "desk/Desk.h"
#include "desk/ServerSelection.h"
#include "desk/Settings.h"
#include "pickup/sound/Sound.h"
#include "report/GeneralErrorReporting.h"
#include "report/StationLog.h"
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

    FolderSounds sounds;
    Desk desk(settings, sounds);
    int rc = 0;
    {
        StationWindow window(desk);
        window.show();
        // Start-up runs once the window is on screen, so that a server that
        // takes long to answer leaves a visible window behind its progress line.
        QTimer::singleShot(0, &window, [&window] { window.Form_Load(); });
        rc = app.exec();
    }

    // The window was closed while a server was still being asked to log in.
    // Nothing was opened, so nothing is left to save; waiting for the login
    // timeout would only keep a closed station's process alive.
    if (desk.servers().connection().State() == adStateConnecting) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
