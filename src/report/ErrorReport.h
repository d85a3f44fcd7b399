#pragma once

#include "report/AppError.h"

#include <QString>

// Which label set a procedure reports under. Each procedure family has always
// reported with its own product, suite and module labels and message form.
enum class ReportLabels {
    Window,  // the station window's own handlers: Form_Load, Clear, FXServidor_Click, XCodigo_Change, Form_Resize
    Layout,  // the four anchoring operations
    Sealing, // modEncriptSerial
    Trtf,    // modCode's quote escaping
};

// Whether an error with this number and description is worth a report for the
// given label set: never for 0 or 3709; blank descriptions are dropped except
// by the sealing procedures, which report them too.
bool ShouldReport(ReportLabels labels, int number, const QString& description);

// The message text the label set uses: "Error Number = N | Description = D" or
// the description alone.
QString ReportMessage(ReportLabels labels, int number, const QString& description);

// Applies the filter, creates ErrorReporting.General, calls Report and releases
// it. A component that cannot be created, or a Report that throws, is logged
// and otherwise ignored: the reporting procedure still ends normally.
void ReportError(ReportLabels labels, const QString& procedure, int number, const QString& description);
void ReportError(ReportLabels labels, const QString& procedure, const AppError& error);
