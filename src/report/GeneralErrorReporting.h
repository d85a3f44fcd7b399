#pragma once

#include "report/ErrorReporting.h"

// The error-report component shipped with the station. Each report becomes one
// line in the system log and one line in the station's own log file.
class GeneralErrorReporting : public IErrorReporting {
public:
    explicit GeneralErrorReporting(QString logFilePath);

    void Report(const QString& product, const QString& suite, const QString& module, const QString& procedure,
                const QString& message) override;

    // One line, tab free, as written to both logs.
    static QString formatLine(const QString& product, const QString& suite, const QString& module,
                              const QString& procedure, const QString& message);

    // Registers a factory for ErrorReporting.General that writes to logFilePath
    // (an empty path: system log only).
    static void install(const QString& logFilePath);

private:
    QString m_logFilePath;
};
