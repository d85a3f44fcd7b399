#include "db/Connection.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "common/DeskLink.h"
#include "desk/ServerConnection.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "values/ComboBox.h"

#include <mutex>
#include <QFile>
#include <QLabel>
#include <functional>

// What the operator sees when the settings cannot take the station to a
// server: the status line names the file or the entry and what is wrong, and a
// scan shows it in orange after "Erro: " instead of a grey panel.

namespace {
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

namespace {
// Messages come from the desk's and the database's threads too.
QStringList g_logged;
std::mutex g_loggedMutex;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(g_loggedMutex);
    g_logged.append(message);
}
} // namespace

class UnusableSettings : public StationFixture {
protected:
    bool loadInSetUp() const override { return false; }
    QString ini() const { return dir->file(QStringLiteral("station.ini")); }
    QString statusLine() const { return statusLineOf(*window)->text(); }
    // The settings file as an installer would write it, with the embedded
    // database for the principal unless the test says otherwise.
    // A file of its own each time: Qt's settings cache would take a file
    // rewritten at the same size within a second for the one it read before.
    void writeSettings(const QByteArray& servers, const QByteArray& database) {
        const QString path = dir->file(QStringLiteral("station-%1.ini").arg(++m_files));
        // The desk's copy is left out: these faults are about the live path.
        writeAll(path, "[Servers]\n" + servers + "\n[Database]\n" + database +
                           "\n[Paths]\nCommonAppData=" + commonFolder().toUtf8() + "\n[Offline]\nEnabled=no\n");
        settings = Settings::fromFile(path);
    }
    int m_files = 0;
};

TEST_F(UnusableSettings, EachProblemIsNamedOnTheStatusLineAndOnAScan) {
    const QByteArray db = "sqlite:" + dbPath.toUtf8();
    struct Case {
        const char* name;
        QByteArray servers;
        QByteArray database;
        const char* expected; // the whole operator text
    };
    const Case cases[] = {
        {"empty principal", "Principal=", "Password=x",
         "Servidor 1 - Principal: falta o servidor em Servers/Principal. Chame o técnico."},
        {"relative database path", "Principal=sqlite:event.db", "",
         "Servidor 1 - Principal: o ficheiro da base de dados em Servers/Principal tem de ter o caminho "
         "completo, a começar por /. Chame o técnico."},
        {"bad port", "Principal=sql01,99999", "Password=x",
         "Servidor 1 - Principal: Servers/Principal não indica um servidor válido («sql01,99999»). Chame o "
         "técnico."},
        {"host:port with a colon", "Principal=sql01:1433", "Password=x",
         "Servidor 1 - Principal: Servers/Principal não indica um servidor válido («sql01:1433»): a porta "
         "escreve-se com vírgula: sql01,1433. Chame o técnico."},
        {"no password for SQL Server", "Principal=sql01\\EVENTO",
         "Password=", "Servidor 1 - Principal: falta a palavra-passe em Database/Password. Chame o técnico."},
        {"password beyond single-byte text", "Principal=sql01", "Password=Wrocław-1",
         "Servidor 1 - Principal: Database/Password tem um carácter que a estação não pode usar. Chame o "
         "técnico."},
        {"host beyond single-byte text", "Principal=sqł01", "Password=x",
         "Servidor 1 - Principal: Servers/Principal tem um carácter «ł» que a estação não pode usar. Chame o "
         "técnico."},
        {"password the driver cannot be given", "Principal=sql01", "Password=ab};cd",
         "Servidor 1 - Principal: a palavra-passe (Database/Password) tem \"};\", que a estação não pode "
         "usar. "
         "Chame o técnico."},
        {"unknown encryption", "Principal=" + db, "Encrypt=yes",
         "Servidor 1 - Principal: Database/Encrypt tem de ser request ou require. Chame o técnico."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.servers, c.database);
        createWindow();
        loadWindow();
        const QString expected = QString::fromUtf8(c.expected);
        EXPECT_EQ(ServerEntryProblem(1, *settings), expected);
        EXPECT_EQ(statusLine(), expected);
        EXPECT_TRUE(statusLineOf(*window)->isVisibleTo(window.get()));
        EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
        EXPECT_FALSE(QFile::exists(choiceFile())); // nothing connected, nothing remembered
        scan(codes.valid);
        EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
        EXPECT_EQ(remark(), QStringLiteral("Erro: ") + expected);
        EXPECT_FALSE(remark().contains(QStringLiteral("Wrocław")));
        closeStation();
    }
}

TEST_F(UnusableSettings, AnUnreadableSettingsFileIsNamedNotReplacedByDefaults) {
    const QString expected =
        QStringLiteral("Não foi possível ler o ficheiro de configuração %1. Chame o técnico.").arg(ini());
    const std::function<void()> breakers[] = {
        [&] {
            writeAll(ini(), "[Servers]\nPrincipal=sqlite:" + dbPath.toUtf8() + "\nthis line is no setting\n");
        },
        [&] { writeAll(ini(), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); },
    };
    for (const auto& breakIt : breakers) {
        breakIt();
        settings = Settings::fromFile(ini());
        createWindow();
        loadWindow();
        EXPECT_EQ(statusLine(), expected);
        EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
        scan(codes.valid);
        EXPECT_EQ(remark(), QStringLiteral("Erro: ") + expected);
        closeStation();
    }
}

// An installer's typo or a settings file that is not where it is looked for
// would leave every value the installer meant at its default: the station
// names the key (with the keys it knows) or the paths it looked at.
TEST_F(UnusableSettings, AnUnknownKeyOrAMissingFileIsNamedNotReplacedByDefaults) {
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    struct Case {
        const char* name;
        std::function<QString()> arrange; // writes the settings, returns the expected text
        const char* logged;
    };
    const Case cases[] = {
        {"misspelt key",
         [&] {
             writeSettings("Pricipal=127.0.0.1,14571\nBackup=sqlite:" + dbPath.toUtf8(), "Password=x");
             return QStringLiteral("Chave desconhecida Pricipal em [Servers] no ficheiro de configuração %1 (as "
                                   "chaves de [Servers] são Principal, Mirror, Backup). Chame o técnico.")
                 .arg(settings->fileName());
         },
         "unknown key Servers/Pricipal (the keys of its section are Principal, Mirror, Backup)"},
        {"unknown section",
         [&] {
             writeSettings("Principal=sqlite:" + dbPath.toUtf8() + "\n[Server]\nBackup=x", "Password=x");
             return QStringLiteral("A chave Server/Backup do ficheiro de configuração %1 está fora das secções "
                                   "conhecidas ([Servers], [Database], [Paths], [Offline], [Desk]). Chame o técnico.")
                 .arg(settings->fileName());
         },
         "unknown key Server/Backup (the sections are Servers, Database, Paths, Offline, Desk)"},
        {"no file",
         [&] {
             const QString missing = dir->file(QStringLiteral("nowhere/pickup-station.ini"));
             settings = Settings::fromFile(missing);
             return QStringLiteral("Não há ficheiro de configuração (procurado em %1). Chame o técnico.")
                 .arg(missing);
         },
         "no settings file; looked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = c.arrange();
        createWindow();
        loadWindow();
        EXPECT_EQ(statusLine(), expected);
        EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
        scan(codes.valid);
        EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
        EXPECT_EQ(remark(), QStringLiteral("Erro: ") + expected);
        {
            std::lock_guard lock(g_loggedMutex);
            EXPECT_FALSE(g_logged.filter(QString::fromUtf8(c.logged)).isEmpty())
                << g_logged.join(QLatin1Char('\n')).toStdString();
        }
        closeStation();
    }
    qInstallMessageHandler(previous);
}

TEST_F(UnusableSettings, AUsableEntryAfterAnUnusableOneConnectsAndClearsTheFault) {
    const QByteArray db = "sqlite:" + dbPath.toUtf8();
    writeSettings("Principal=\nBackup=" + db, "");
    writeAll(choiceFile(), "1\r\n");
    createWindow();
    loadWindow();
    EXPECT_TRUE(statusLine().startsWith(QStringLiteral("Servidor 1 - Principal: falta o servidor")));
    serverListOf(*window)->setListIndex(2);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    // The fault of the principal is gone from the status line.
    EXPECT_FALSE(statusLine().contains(QStringLiteral("Servidor"))) << statusLine().toStdString();
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
}

// A server that does not answer is logged with the entry, the host it tried
// and the driver's words; the operator reads what to do.
TEST_F(UnusableSettings, AFailedOpenIsLoggedWithEntryAndHostAndTheScanSaysWhatToDo) {
    writeSettings("Principal=sqlite:" + dbPath.toUtf8() + "\nMirror=127.0.0.1", "Password=Desk-Pw-77");
    createWindow();
    loadWindow();
    ASSERT_EQ(desk->servers().connection().State(), adStateOpen);
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    serverListOf(*window)->setListIndex(1);
    settle();
    scan(codes.valid);
    qInstallMessageHandler(previous);
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    const QStringList failed = g_logged.filter(QStringLiteral("no database connection to"));
    ASSERT_FALSE(failed.isEmpty()) << g_logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failed.first().contains(QStringLiteral("2 - Mirrored, host 127.0.0.1\\\\Vekta,14333")) ||
                failed.first().contains(QStringLiteral("2 - Mirrored, host 127.0.0.1\\Vekta,14333")))
        << failed.first().toStdString();
    EXPECT_TRUE(failed.first().contains(QStringLiteral("Unable to connect"))) << failed.first().toStdString();
    EXPECT_EQ(g_logged.filter(QStringLiteral("Desk-Pw-77")), QStringList());
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(remark(), QStringLiteral("Erro: Mirrored: nada responde em 127.0.0.1\\Vekta,14333 — verifique o "
                                       "endereço e a porta (anfitrião,porta) ou chame o técnico."))
        << remark().toStdString() << "\n" << failed.first().toStdString();
}
