/*
 * Tests for the station window's shell, built on StationFixture with loading in set-up switched
 * off, so each test creates and loads the window itself. Each test then drives the window through
 * the server list, scans, a double click or typed text. It checks the connection state, the file
 * that remembers the chosen server, the panel colours and what the reporter received. Tests that
 * open the window more than once close it and settle between rounds, so every round starts from a
 * closed window.
 */
#include "desk/DeskCore.h"
#include "values/ComboBox.h"
#include "db/Connection.h"
#include "common/DeskLink.h"
#include "pickup/StationFixture.h"
#include "layout/TwipsControl.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}
// Writes the bytes exactly as given, with no line ending added, so a test can plant malformed
// choice files.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

class StationShell : public StationFixture {
protected:
    bool loadInSetUp() const override { return false; }
    // Gives 0 when no row is selected; otherwise it gives the row's item data. For example, row 2
    // holds server 3, and choosing it leaves "3\r\n" in the choice file.
    int selectedServer() const {
        ComboBox* list = serverListOf(*window);
        return list->ListIndex() < 0 ? 0 : list->ItemData(list->ListIndex());
    }
};

TEST_F(StationShell, RemembersTheLastServerThatConnected) {
    struct Case {
        const char* file; // nullptr: no file
        int server;
        const char* fileAfter;
    };
    // Only a bare number followed by CRLF is kept. A trailing space, a leading zero, a name, an
    // empty file or no file makes the station use server 1 and rewrite the file as "1\r\n".
    const Case cases[] = {
        {nullptr, 1, "1\r\n"}, {"3\r\n", 3, "3\r\n"},    {"2 ", 1, "1\r\n"},
        {"02", 1, "1\r\n"},    {"Mirrored", 1, "1\r\n"}, {"", 1, "1\r\n"},
    };
    for (const Case& c : cases) {
        // Removing the file first keeps a case without a file from seeing the previous round's
        // "1\r\n".
        QFile::remove(choiceFile());
        if (c.file)
            writeAll(choiceFile(), QByteArray(c.file));
        createWindow();
        loadWindow();
        EXPECT_EQ(selectedServer(), c.server) << (c.file ? c.file : "(none)");
        EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
        EXPECT_EQ(readAll(choiceFile()), QByteArray(c.fileAfter));
        EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
        window->close();
        settle();
    }
}

// Server 2 does not answer, so the connection stays closed and the remembered choice is left as it
// was.
TEST_F(StationShell, UnreachableServerLeavesTheFileAndAUsableWindow) {
    writeAll(choiceFile(), "2\r\n");
    createWindow();
    loadWindow();
    EXPECT_EQ(selectedServer(), 2);
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    EXPECT_EQ(readAll(choiceFile()), QByteArray("2\r\n"));

    // The next scan tries again and ends in an error on the panel, not a crash.
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();

    // Choosing a server that answers recovers and is remembered.
    serverListOf(*window)->setListIndex(2);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_EQ(readAll(choiceFile()), QByteArray("3\r\n"));
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
}

TEST_F(StationShell, ServerSelectionSealsReconnectsAndTellsProgress) {
    createWindow();
    loadWindow();
    serverListOf(*window)->setListIndex(2);
    settle();
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Connected);
    EXPECT_EQ(statusLineOf(*window)->text(), QStringLiteral("Ligado à base de dados."));
    EXPECT_TRUE(reporter->calls().isEmpty());
    // The stored connection string is sealed. Unsealed, it names the provider, the user and the
    // fixture's database. The sealed form differs and shows no password key.
    const QByteArray sealed = desk->servers().check().server();
    const QByteArray plain = desk->servers().seal().unseal(sealed);
    EXPECT_TRUE(plain.startsWith("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;"));
    EXPECT_TRUE(plain.endsWith(
        (QStringLiteral("Data Source=sqlite:") + dbPath + QStringLiteral(";Connect Timeout=15")).toUtf8()));
    EXPECT_NE(sealed, plain);
    EXPECT_FALSE(sealed.contains("Password="));
}

// With the folder gone, choosing the first row still opens the connection. The failed write of the
// choice reaches the reporter once, and the folder is not made again.
TEST_F(StationShell, MissingFolderIsReportedAndTheConnectionStaysOpen) {
    QDir(commonFolder() + QStringLiteral("/Vekta Software")).removeRecursively();
    createWindow();
    loadWindow();
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    ASSERT_EQ(reporter->reports().size(), 1);
    EXPECT_TRUE(reporter->reports().first().startsWith(QStringLiteral(
        "Report|Vekta Halyard Software|Wend Software Modules|frmMain|FXServidor_Click|Error Number = ")))
        << reporter->reports().first().toStdString();
    EXPECT_FALSE(QDir(commonFolder() + QStringLiteral("/Vekta Software")).exists());
}

TEST_F(StationShell, StartUpRecordsTheSizeBeforeMaximisingAndAppliesTheFont) {
    createWindow();
    window->winId(); // the outer size includes the frame once the window exists
    const qint32 w = qint32(std::nearbyint(window->Width()));
    const qint32 h = qint32(std::nearbyint(window->Height()));
    // Form_Load is called directly, not through loadWindow, so the size can be read before
    // start-up maximises the window.
    window->Form_Load();
    // WaitForMoreEvents blocks until an event arrives, so the loop does not spin while the desk
    // core works.
    while (!desk->core().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(window->lngLastWidth, w);
    EXPECT_EQ(window->lngLastHeight, h);
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    // The demo database configures Carlito, which the machine has.
    EXPECT_EQ(label("FXDorsal_No")->font().family(), QStringLiteral("Carlito"));
    EXPECT_EQ(label("FXDorsal_No")->font().pointSizeF(), 180);
    EXPECT_EQ(codeFieldOf(*window)->font().family(), QStringLiteral("Carlito"));
    // The panel was cleared: no design placeholder is left.
    EXPECT_EQ(text("FXDorsal_No"), QString());
    EXPECT_TRUE(captionsHidden());
}

TEST_F(StationShell, DoubleClickShowsTheServerListAndUnloadCloses) {
    createWindow();
    loadWindow();
    EXPECT_TRUE(serverListOf(*window)->isHidden());
    doubleClick(*window);
    EXPECT_FALSE(serverListOf(*window)->isHidden());

    window->close();
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    // Closing a second time meets a connection that is already closed.
    window->close(); // a closed connection: nothing happens, nothing escapes
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
}

TEST_F(StationShell, EveryKeystrokeClearsThePanel) {
    createWindow();
    loadWindow();
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // One inserted character counts as a keystroke. It clears the scan's green verdict and the
    // dorsal number, and the remark returns to grey.
    codeFieldOf(*window)->insert(QStringLiteral("x"));
    EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
    EXPECT_EQ(text("FXDorsal_No"), QString());
    EXPECT_EQ(remarkColor(), VerdictColors::RemarkGrey);
}
