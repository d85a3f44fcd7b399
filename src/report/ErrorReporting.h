#pragma once

#include <QString>

class QObject;

// The outside error-report component, as the station calls it: an interface
// with the component's member names. It is created on use
// through ComponentRegistry and released right after.
class IErrorReporting {
public:
    virtual ~IErrorReporting() = default;

    virtual void Report(const QString& product, const QString& suite, const QString& module,
                        const QString& procedure, const QString& message) = 0;
};

inline const QString kErrorReportingProgId = QStringLiteral("ErrorReporting.General");
