#pragma once

#include "report/ComponentRegistry.h"
#include "report/ErrorReporting.h"

#include <QString>
#include <QStringList>
#include <memory>

// A recording stand-in for ErrorReporting.General. While an instance of
// RecordingReporter::Scope lives, the registry creates RecordingReporter
// components that append every call to a shared log ("Report|p|s|m|proc|msg"), one entry per call, plus "create" per instance.
class RecordingReporter : public IErrorReporting {
public:
    struct Scope {
        Scope();
        ~Scope();
        QStringList& calls();
        QStringList reports() const; // only the Report entries
    };

    void Report(const QString& product, const QString& suite, const QString& module, const QString& procedure,
                const QString& message) override;
};

// Removes ErrorReporting.General for its lifetime: the component cannot be
// created. Whatever was registered before comes back at the end of the scope.
class NoReporterScope {
public:
    NoReporterScope();
    ~NoReporterScope();
    NoReporterScope(const NoReporterScope&) = delete;
    NoReporterScope& operator=(const NoReporterScope&) = delete;

private:
    ComponentRegistry::Factory m_saved;
};

// A fresh temporary folder for the test; removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    QString path() const;
    QString file(const QString& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The password every test database is opened with; tests check that it never
// reaches a log, a report or a file.
inline const QString kTestPassword = QStringLiteral("Pw-5D2E8B41-never-shown");

// A connection string for the embedded engine on path, shaped like the ones
// the station builds from its settings.
QString embeddedConnectionString(const QString& path);
