/*
 * Tests ReportError, which turns a label set, a procedure name, an error number and a description
 * into one report entry or into nothing. A recording reporter captures the component's creation
 * and the entry it is given. One test removes the component altogether; another installs the
 * component that writes to a log file and checks that registered secrets are masked and that a
 * multi-line description lands on one line.
 */
#include "report/ErrorReport.h"
#include "report/ComponentRegistry.h"
#include "report/GeneralErrorReporting.h"
#include "report/Secrets.h"
#include "common/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(ErrorReport, FilterAndMessagePerLabelSet) {
    struct Case {
        ReportLabels labels;
        int number;
        const char* description;
        bool reported;
        const char* expected; // the whole Report entry when reported
    };
    // Each label set filters differently: number 0 is dropped for Window, 3709 for Window and
    // Sealing, a blank description for Window and an empty one for Layout, while Sealing still
    // reports a blank one. Window and Trtf write "Error Number = n | Description = text", while
    // Layout and Sealing write the description alone; a negative number is written as it is.
    const Case cases[] = {
        {ReportLabels::Window, 5, "Invalid procedure call", true,
         "Report|Vekta Halyard Software|Wend Software Modules|frmMain|P|Error Number = 5 | Description = "
         "Invalid "
         "procedure call"},
        {ReportLabels::Window, 0, "ignored", false, nullptr},
        {ReportLabels::Window, 3709, "closed connection", false, nullptr},
        {ReportLabels::Window, 5, "   ", false, nullptr},
        {ReportLabels::Layout, 6, "Overflow", true, "Report|Vekta Halyard|Clientes_Varro|frmMain|P|Overflow"},
        {ReportLabels::Layout, 6, "", false, nullptr},
        {ReportLabels::Sealing, 5, "   ", true, "Report|EncriptSerial|EncriptSerial|modEncriptSerial|P|   "},
        {ReportLabels::Sealing, 3709, "x", false, nullptr},
        {ReportLabels::Trtf, 13, "Type mismatch", true,
         "Report|Vekta Halyard Software|Sinistros_Varro|modCode|P|Error Number = 13 | Description = Type "
         "mismatch"},
        {ReportLabels::Trtf, -2147467259, "Provider", true,
         "Report|Vekta Halyard Software|Sinistros_Varro|modCode|P|Error Number = -2147467259 | Description = "
         "Provider"},
    };
    for (const Case& c : cases) {
        // A fresh scope per row, so one row's calls never count in the next.
        RecordingReporter::Scope scope;
        ReportError(c.labels, QStringLiteral("P"), c.number, QString::fromLatin1(c.description));
        if (c.reported) {
            EXPECT_EQ(scope.calls(),
                      (QStringList{QStringLiteral("create"), QString::fromLatin1(c.expected)}));
        } else {
            EXPECT_TRUE(scope.calls().isEmpty()) << c.number << c.description;
        }
    }
}

TEST(ErrorReport, MissingComponentDoesNotEscapeTheReportingProcedure) {
    NoReporterScope none;
    // Creating the component does throw here; ReportError has to catch that itself.
    EXPECT_THROW(ComponentRegistry::create(kErrorReportingProgId), AppError);
    EXPECT_NO_THROW(
        ReportError(ReportLabels::Window, QStringLiteral("Form_Load"), 5, QStringLiteral("boom")));
}

TEST(ErrorReport, ShippedComponentWritesOneRedactedLinePerReport) {
    TempDir dir;
    const QString log = dir.file(QStringLiteral("logs/station.log"));
    Secrets::registerSecret(QStringLiteral("s3cret-password"));
    GeneralErrorReporting::install(log);
    // The description holds a registered secret and a line break; in the log line the break
    // becomes a space and the secret is gone.
    ReportError(ReportLabels::Window, QStringLiteral("FXServidor_Click"), 76,
                QStringLiteral("Login failed\nfor Password=s3cret-password"));
    ReportError(ReportLabels::Layout, QStringLiteral("Rpl_Move_Along"), 6, QStringLiteral("Overflow"));
    ComponentRegistry::unregister(kErrorReportingProgId);

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the final newline
    EXPECT_TRUE(
        lines[0].contains("frmMain | FXServidor_Click | Error Number = 76 | Description = Login failed for"));
    EXPECT_FALSE(lines[0].contains("s3cret-password"));
    // Fields in the file are separated by " | ", and a Layout entry ends with the description
    // alone.
    EXPECT_TRUE(lines[1].endsWith("Vekta Halyard | Clientes_Varro | frmMain | Rpl_Move_Along | Overflow"));
}
