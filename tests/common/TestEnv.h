#pragma once

#include "report/ErrorReporting.h"

#include <QString>
#include <QStringList>
#include <memory>

// A recording stand-in for ErrorReporting.General. While an instance of
// RecordingReporter::Scope lives, the registry creates RecordingReporter
// components that append every call to a shared log ("Report|p|s|m|proc|msg",
// "SQLReconnectShow", ...), one entry per call, plus "create" per instance.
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
    void SQLReconnectShow(QObject*& owner) override;
    void SQLReconnectShutdown(QObject*& owner) override;
    void SQLReconnectShowOK(QObject*& owner) override;
    void SQLReconnectShowBad(QObject*& owner) override;
};

// Removes ErrorReporting.General for its lifetime: the component cannot be created.
struct NoReporterScope {
    NoReporterScope();
    ~NoReporterScope();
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
