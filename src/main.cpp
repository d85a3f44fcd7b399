#include "desk/Settings.h"
#include "station/StationApp.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pickup-station"));
    // Diagnostics stay quiet on a desk machine; QT_LOGGING_RULES turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return RunStation(app, Settings::standardFiles());
}
