/*
 * Gives tests a recording error reporter, a scope that removes the reporter, a temporary folder
 * and a connection string for the embedded engine. Every RecordingReporter writes to one
 * process-wide log, which Scope clears on construction and exposes through calls and reports.
 */
#include "common/TestEnv.h"

#include "report/ComponentRegistry.h"

#include <QTemporaryDir>

namespace {
QStringList& callLog() {
    // A function-local static, so the log exists before any factory call. Ending a Scope does not
    // clear it.
    static QStringList log;
    return log;
}
} // namespace

RecordingReporter::Scope::Scope() {
    callLog().clear();
    // Each created component adds "create" to the log before it is handed out.
    ComponentRegistry::registerFactory(kErrorReportingProgId, [] {
        callLog().append(QStringLiteral("create"));
        return std::make_unique<RecordingReporter>();
    });
}

RecordingReporter::Scope::~Scope() {
    // Unregisters without restoring any factory that was registered before the scope.
    ComponentRegistry::unregister(kErrorReportingProgId);
}

QStringList& RecordingReporter::Scope::calls() {
    return callLog();
}

QStringList RecordingReporter::Scope::reports() const {
    QStringList out;
    for (const QString& c : callLog())
        if (c.startsWith(QStringLiteral("Report|")))
            out.append(c);
    return out;
}

void RecordingReporter::Report(const QString& product, const QString& suite, const QString& module,
                               const QString& procedure, const QString& message) {
    callLog().append(QStringList{QStringLiteral("Report"), product, suite, module, procedure, message}.join(
        QLatin1Char('|')));
}

// The earlier factory is read before unregistering, and an empty one is not put back.
NoReporterScope::NoReporterScope() : m_saved(ComponentRegistry::factory(kErrorReportingProgId)) {
    ComponentRegistry::unregister(kErrorReportingProgId);
}
NoReporterScope::~NoReporterScope() {
    if (m_saved)
        ComponentRegistry::registerFactory(kErrorReportingProgId, m_saved);
}

// Keeps QTemporaryDir out of the header; the folder is removed when Impl is destroyed.
struct TempDir::Impl {
    QTemporaryDir dir;
};
TempDir::TempDir() : d(std::make_unique<Impl>()) {}
TempDir::~TempDir() = default;
QString TempDir::path() const {
    return d->dir.path();
}
QString TempDir::file(const QString& name) const {
    return d->dir.filePath(name);
}

QString embeddedConnectionString(const QString& path) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;Password=") +
           kTestPassword + QStringLiteral(";Initial Catalog=Maratona;Data Source=sqlite:") + path +
           QStringLiteral(";Connect Timeout=15");
}
