/*
 * Covers the remembered server choice file and the settings around it. It tests how the file's
 * first line maps to a server number, how a write replaces the file, which errors a missing folder
 * or an unreadable file raises, and where the file lives. It also checks how each server number
 * becomes a connection string, the settings defaults, and the warning about a password file others
 * can read. Each test works in its own TempDir, and the settings tests write an ini through
 * QSettings with Settings::format before loading it with Settings::fromFile.
 */
#include "desk/ConnectionChoice.h"
#include "report/AppError.h"
#include "desk/ServerConnection.h"
#include "desk/Settings.h"
#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The QFile closes and flushes when it leaves scope, so the bytes are on disk once the helper
    // returns.
    f.write(bytes);
}
} // namespace

TEST(ConnectionChoice, FirstLineIsReadExactlyAndMappedToAServer) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("RidgeConn.txt"));
    struct Case {
        const char* content; // nullptr: no file
        int server;
    };
    const Case cases[] = {
        {nullptr, 1}, {"3\r\n", 3},    {"3", 3}, {"2\r\n3\r\n", 2}, {"2 ", 1},        {" 2", 1},
        {"02", 1},    {"Mirrored", 1}, {"", 1},  {"1\r\n", 1},      {"\r\n2\r\n", 1},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        if (c.content)
            writeBytes(path, QByteArray(c.content));
        EXPECT_EQ(ConnectionChoice::serverFromLine(ConnectionChoice::readFirstLine(path)), c.server)
            << (c.content ? c.content : "(no file)");
    }
}

TEST(ConnectionChoice, WriteReplacesTheWholeFileWithOneCrLfLine) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("RidgeConn.txt"));
    writeBytes(path, "3\r\nsomething long that was there before\r\n");
    ConnectionChoice::write(path, QStringLiteral("2"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The longer old content must be gone entirely rather than overwritten at the start, and the
    // new line ends in CR LF.
    EXPECT_EQ(f.readAll(), QByteArray("2\r\n"));
}

// The file belongs to whoever picked last; the next operator of the group
// replaces it through the folder, so it never depends on the umask or on the
// old file's mode, and nothing but the choice is left in the folder.
TEST(ConnectionChoice, WriteReplacesAReadOnlyFileWithAGroupWritableOne) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("RidgeConn.txt"));
    writeBytes(path, "3\r\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // A umask of 077 would strip the group and other bits from a new file, so a 0664 result shows
    // the writer sets the mode itself. The old mask is restored right after the write.
    const mode_t previous = ::umask(077);
    ConnectionChoice::write(path, QStringLiteral("1"));
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(ConnectionChoice::readFirstLine(path), QStringLiteral("1"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("RidgeConn.txt")});
}

TEST(ConnectionChoice, MissingFolderIsAnErrorAndNothingIsCreated) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("Vekta Software/RidgeConn.txt"));
    try {
        ConnectionChoice::write(path, QStringLiteral("1"));
        FAIL() << "writing into a missing folder must fail";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::PathNotFound);
        // The log names the folder that is missing.
        EXPECT_EQ(e.description(),
                  QStringLiteral("Path not found: ") + dir.file(QStringLiteral("Vekta Software")));
    }
    EXPECT_FALSE(QDir(dir.file(QStringLiteral("Vekta Software"))).exists());
}

// A choice file that is there but cannot be read is an error, not "no
// choice": start-up reports it instead of quietly going to the principal.
// (A folder in its place: permissions alone do not stop a superuser.)
TEST(ConnectionChoice, UnreadableFileIsAnError) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("RidgeConn.txt"));
    // mkpath puts a folder at the file's own path, so the path exists but cannot be read as a
    // file.
    ASSERT_TRUE(QDir().mkpath(path));
    try {
        const QString line = ConnectionChoice::readFirstLine(path);
        FAIL() << "read \"" << line.toStdString() << "\" from what is no readable file";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::PathFileAccess);
        EXPECT_FALSE(e.description().isEmpty());
    }
}

TEST(ConnectionChoice, PathIsUnderTheConfiguredCommonDataFolder) {
    TempDir dir;
    const QString ini = dir.file(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        // The configured folder ends in a slash while the expected path has no double slash, so
        // filePath must join the parts without adding one.
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path() + QStringLiteral("/common/"));
    }
    EXPECT_EQ(ConnectionChoice::filePath(Settings::fromFile(ini)),
              dir.path() + QStringLiteral("/common/Vekta Software/RidgeConn.txt"));
    EXPECT_EQ(ConnectionChoice::filePath(Settings::defaults()),
              QStringLiteral("/var/lib/Vekta Software/RidgeConn.txt"));
}

TEST(ServerConnection, SevenPiecesPerServerFromTheSettings) {
    TempDir dir;
    const QString ini = dir.file(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sql-a"));
        s.setValue(QStringLiteral("Servers/Mirror"), QStringLiteral("sql-b"));
        s.setValue(QStringLiteral("Servers/Backup"), QStringLiteral("sql-c,1500"));
        s.setValue(QStringLiteral("Database/Password"), QStringLiteral("pw"));
    }
    const Settings settings = Settings::fromFile(ini);
    const QString head =
        QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;"
                       "Password=pw;Initial Catalog=Maratona;");
    struct Case {
        int item;
        const char* dataSource;
        const char* choice;
    };
    // Items 1 to 3 pick the principal, mirror and backup servers. 0 and 7 are out of range and
    // fall back to the principal with choice 1. The mirror gets an instance name and port 14333
    // appended, while the backup keeps the port written in its setting.
    for (const Case& c : {Case{1, "sql-a", "1"}, Case{2, "sql-b\\Vekta,14333", "2"},
                          Case{3, "sql-c,1500", "3"}, Case{0, "sql-a", "1"}, Case{7, "sql-a", "1"}}) {
        QString choice;
        EXPECT_EQ(BuildConnectionString(c.item, settings, &choice),
                  head + QStringLiteral("Data Source=") + QString::fromLatin1(c.dataSource) +
                      QStringLiteral(";Connect Timeout=15"));
        EXPECT_EQ(choice, QString::fromLatin1(c.choice));
    }
}

TEST(Settings, DefaultsCarryTheEventDatabaseAccountButNoPassword) {
    const Settings s = Settings::defaults();
    EXPECT_EQ(s.value(Settings::DatabaseUser), QStringLiteral("maratona.admin"));
    EXPECT_EQ(s.value(Settings::DatabasePassword), QString());
    EXPECT_EQ(s.value(Settings::CommonAppDataFolder), QStringLiteral("/var/lib"));
    EXPECT_EQ(s.value(Settings::DatabaseEncrypt), QStringLiteral("request"));
}

namespace {
// A message handler is a plain function with no context, so captured lines go into this global,
// which is cleared before each round.
QStringList g_logged;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_logged.append(message);
}
} // namespace

TEST(Settings, WorldReadablePasswordFileIsWarnedAboutWithoutThePassword) {
    TempDir dir;
    const QString ini = dir.file(QStringLiteral("s.ini"));
    const QString password = QStringLiteral("Very-Secret-Password-42");
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Database/Password"), password);
    }
    const Settings settings = Settings::fromFile(ini);
    for (bool readableByOthers : {true, false}) {
        QFile::setPermissions(ini,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  (readableByOthers ? QFileDevice::ReadOther : QFileDevice::Permissions()));
        g_logged.clear();
        // The handler is installed only around the check, and the previous handler is restored
        // afterwards, so later logging goes where it did before.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        settings.checkPasswordFilePermissions();
        qInstallMessageHandler(previous);
        // An ini that others can read gets exactly one warning; one only the owner can read gets
        // none. Any warning names the file but never contains the password.
        EXPECT_EQ(g_logged.size(), readableByOthers ? 1 : 0);
        for (const QString& line : g_logged) {
            EXPECT_TRUE(line.contains(ini));
            EXPECT_FALSE(line.contains(password));
        }
    }
    EXPECT_EQ(settings.value(Settings::DatabasePassword), password);
}
