/*
 * Turns a numbered error into one report. The label set picks the product, suite and module
 * labels, the message form and whether blank descriptions count. The filter runs first, the
 * message is redacted, and a newly created reporting component delivers it. A delivery failure
 * ends here as a warning.
 */
#include "report/ErrorReport.h"

#include "report/ComponentRegistry.h"
#include "report/ReportLogging.h"
#include "report/Secrets.h"

namespace {
struct Labels {
    const char* product;
    const char* suite;
    const char* module;
    bool numberedMessage;
    bool dropBlankDescription;
};

Labels labelsFor(ReportLabels labels) {
    switch (labels) {
    case ReportLabels::Window:
        return {"Vekta Halyard Software", "Wend Software Modules", "frmMain", true, true};
    case ReportLabels::Layout:
        return {"Vekta Halyard", "Clientes_Varro", "frmMain", false, true};
    case ReportLabels::Sealing:
        return {"EncriptSerial", "EncriptSerial", "modEncriptSerial", false, false};
    case ReportLabels::Trtf:
        return {"Vekta Halyard Software", "Sinistros_Varro", "modCode", true, true};
    }
    // Reached only for a value outside the four cases: blank labels, numbered message, and blank
    // descriptions dropped.
    return {"", "", "", true, true};
}
} // namespace

bool ShouldReport(ReportLabels labels, int number, const QString& description) {
    if (number == ErrNo::None || number == ErrNo::ConnectionClosed)
        return false;
    // Only the sealing set keeps blank descriptions: a blank description with number 5 is dropped
    // under Window but reported under Sealing.
    if (labelsFor(labels).dropBlankDescription && description.trimmed().isEmpty())
        return false;
    return true;
}

QString ReportMessage(ReportLabels labels, int number, const QString& description) {
    // Example: number 13 with description "Type mismatch" gives "Error Number = 13 | Description =
    // Type mismatch".
    if (labelsFor(labels).numberedMessage)
        return QStringLiteral("Error Number = ") + QString::number(number) +
               QStringLiteral(" | Description = ") + description;
    return description;
}

void ReportError(ReportLabels labels, const QString& procedure, int number, const QString& description) {
    if (!ShouldReport(labels, number, description))
        return;
    const Labels l = labelsFor(labels);
    const QString message = Secrets::redact(ReportMessage(labels, number, description));
    try {
        // The component lives only for this call and is released when the try block ends, on
        // success and on a throw alike.
        auto component = ComponentRegistry::create(kErrorReportingProgId);
        component->Report(QString::fromLatin1(l.product), QString::fromLatin1(l.suite),
                          QString::fromLatin1(l.module), procedure, message);
    } catch (const AppError& e) {
        qCWarning(lcReport) << "error report for" << procedure << "not delivered:" << e.number()
                            << e.description() << "| report was:" << message;
    } catch (const std::exception& e) {
        qCWarning(lcReport) << "error report for" << procedure << "not delivered:" << e.what();
    }
}

void ReportError(ReportLabels labels, const QString& procedure, const AppError& error) {
    ReportError(labels, procedure, error.number(), error.description());
}
