/*
 * Delivers each error report as one line. The five parts are joined with " | ", line breaks are
 * turned into spaces and secrets are masked. The line is then written to the system log and, when
 * a path was given, appended to the log file. install() registers a factory that builds a new
 * instance for each report.
 */
#include "report/GeneralErrorReporting.h"

#include "report/ComponentRegistry.h"
#include "report/ReportLogging.h"
#include "report/Secrets.h"
#include "report/StationLog.h"

#include <syslog.h>

Q_LOGGING_CATEGORY(lcReport, "pickup.report")

GeneralErrorReporting::GeneralErrorReporting(QString logFilePath) : m_logFilePath(std::move(logFilePath)) {}

QString GeneralErrorReporting::formatLine(const QString& product, const QString& suite, const QString& module,
                                          const QString& procedure, const QString& message) {
    QString line = product + QStringLiteral(" | ") + suite + QStringLiteral(" | ") + module +
                   QStringLiteral(" | ") + procedure + QStringLiteral(" | ") + message;
    // A description may carry line breaks from a driver; one report stays one line.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Secrets::redact(line);
}

void GeneralErrorReporting::Report(const QString& product, const QString& suite, const QString& module,
                                   const QString& procedure, const QString& message) {
    const QString line = formatLine(product, suite, module, procedure, message);
    StationLog::toSystemLog(LOG_ERR, line);
    // The system log is written first, so an empty path or an unwritable file still leaves the
    // report there.
    if (m_logFilePath.isEmpty())
        return;
    if (!StationLog::appendLine(m_logFilePath, line))
        qCWarning(lcReport) << "cannot write the error log" << m_logFilePath;
}

void GeneralErrorReporting::install(const QString& logFilePath) {
    // The path is captured by value; a later install replaces this factory.
    ComponentRegistry::registerFactory(kErrorReportingProgId, [logFilePath] {
        return std::make_unique<GeneralErrorReporting>(logFilePath);
    });
}
