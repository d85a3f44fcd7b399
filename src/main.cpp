#include "GeneralErrorReporting.h"
#include "Secrets.h"
#include "Settings.h"
#include "frmMain.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pickup-station"));
    QApplication::setOrganizationName(QStringLiteral("pickup-station"));
    Secrets::installRedactingMessageHandler();
    // Diagnostics stay quiet on a desk machine; QT_LOGGING_RULES turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    Settings::instance().checkPasswordFilePermissions();
    GeneralErrorReporting::install(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                                   QStringLiteral("/station.log"));

    frmMain window;
    window.show();
    // Start-up runs once the window is on screen, so that a server that takes
    // long to answer leaves a visible window behind its progress indicator.
    QTimer::singleShot(0, &window, [&window] { window.Form_Load(); });
    return app.exec();
}
