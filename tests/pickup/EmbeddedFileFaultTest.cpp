#include "db/EmbeddedFileGuard.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// What an operator or a second program may do to the files of a running
// desk's embedded database, done as they would do it: the side files removed
// and the station killed, the file made read-only for a while, side files left
// by another user, another program stamping a row and ending.

namespace {

// Root writes read-only files and other users' files alike; the station's
// operators do not. Dropped before main, while this is the only thread, so
// that the database thread inherits it too.
const bool g_likeAnOperator = [] {
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}();

const char* const kChildTest = "EmbeddedFileFaultChild.DISABLED_StampsThreeAndWaits";

int countStamps(const QString& dbPath, const QStringList& codes, QString* integrity) {
    sqlite3* db = nullptr;
    int stamped = 0;
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            *integrity = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM tbMaratonas_Inscricoes WHERE pickup_code = ? AND "
                           "pickup_code_checked IS NOT NULL",
                           -1, &st, nullptr);
        for (const QString& code : codes) {
            const QByteArray c = code.toUtf8();
            sqlite3_bind_text(st, 1, c.constData(), int(c.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                stamped += sqlite3_column_int(st, 0);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return stamped;
}

} // namespace

// Run only as the child of the test below: a station that shows three greens,
// says where its file is, and waits to be killed.
class EmbeddedFileFaultChild : public StationFixture {
protected:
    int extraRegistrations() const override { return 3; }
};

TEST_F(EmbeddedFileFaultChild, DISABLED_StampsThreeAndWaits) {
    for (int i = 0; i < 3; ++i) {
        scan(LargeCode(i));
        ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    }
    std::printf("READY %s\n", qPrintable(dbPath));
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
    }
}

class GreensOutliveTheStation : public ::testing::TestWithParam<int> {};

TEST_P(GreensOutliveTheStation, ThreeGreensSideFilesRemovedThenKilled) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QLatin1String(kChildTest),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("READY ") || !out.endsWith('\n')) {
        if (!child.waitForReadyRead(60000))
            break;
        out += child.readAllStandardOutput();
    }
    const qsizetype at = out.indexOf("READY ");
    ASSERT_GE(at, 0) << out.toStdString();
    const QString dbPath = QString::fromLocal8Bit(out.mid(at + 6).trimmed());
    const QString folder = QFileInfo(dbPath).absolutePath();

    EXPECT_TRUE(QFile::remove(dbPath + QStringLiteral("-wal")));
    EXPECT_TRUE(QFile::remove(dbPath + QStringLiteral("-shm")));
    ::kill(pid_t(child.processId()), GetParam());
    ASSERT_TRUE(child.waitForFinished(30000));

    QString integrity;
    EXPECT_EQ(countStamps(dbPath, {LargeCode(0), LargeCode(1), LargeCode(2)}, &integrity), 3);
    EXPECT_EQ(integrity.toStdString(), "ok");
    QDir(folder).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(Signals, GreensOutliveTheStation, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

// ---- side files the station's user cannot write -----------------------------

struct PermissionCase {
    const char* name;
    // Done while the station is closed; leaves the file and its side files as
    // the next start finds them.
    void (*arrange)(const QString& dbPath);
    bool needsRoot;
};

// A session (the engine's own command line, say) opened the file while it
// was read-only: its log and index are left with the file's mode of then.
void readOnlySession(const QString& dbPath) {
    const QByteArray path = QFile::encodeName(dbPath);
    ASSERT_EQ(::chmod(path.constData(), 0444), 0);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "SELECT count(*) FROM tbMaratonas_Inscricoes", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dbPath + QStringLiteral("-shm")).constData(), &st), 0)
        << "the session left no index";
    ASSERT_EQ(st.st_mode & 0777, 0444u);
}

// Another user's session left an index this user cannot write.
void otherUsersIndex(const QString& dbPath) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_exec(db, "SELECT count(*) FROM tbMaratonas_Inscricoes", nullptr, nullptr, nullptr);
    const QByteArray shm = QFile::encodeName(dbPath + QStringLiteral("-shm"));
    sqlite3_close_v2(db);
    if (::access(shm.constData(), F_OK) != 0) {
        // Closed as the last user, the engine removed it: make one as that user would have.
        QFile f(dbPath + QStringLiteral("-shm"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(32768, '\0'));
    }
    ASSERT_EQ(::chmod(shm.constData(), 0644), 0);
    ASSERT_EQ(::chown(shm.constData(), 65534, 65534), 0);
}

class UnwritableSideFiles : public StationFixture, public ::testing::WithParamInterface<PermissionCase> {
protected:
    int extraRegistrations() const override { return 4; }
    // A count's read-only handle that closes last leaves the side files
    // behind, and the arrangement needs the station's own close to end them.
    bool countsProgress() const override { return false; }
};

TEST_P(UnwritableSideFiles, AreRecoveredAndTheNextScanStamps) {
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_TRUE(g_likeAnOperator);
    closeStation();
    GetParam().arrange(dbPath);

    createWindow();
    loadWindow();
    scan(LargeCode(0));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(LargeCode(0)).isNull());
    scan(LargeCode(1));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableSideFiles,
                         ::testing::Values(PermissionCase{"ReadOnlySession", readOnlySession, false},
                                           PermissionCase{"OtherUsersIndex", otherUsersIndex, true}),
                         [](const ::testing::TestParamInfo<PermissionCase>& info) {
                             return std::string(info.param.name);
                         });

class ReadOnlyDatabase : public StationFixture {
protected:
    int extraRegistrations() const override { return 4; }
};

// chmod 0444 while the desk is closed, the desk started, then chmod 0644.
TEST_F(ReadOnlyDatabase, IsSaidWhileItLastsAndStampsOnceWritableAgain) {
    ASSERT_TRUE(g_likeAnOperator);
    closeStation();
    const QByteArray path = QFile::encodeName(dbPath);
    ASSERT_EQ(::chmod(path.constData(), 0444), 0);

    createWindow();
    loadWindow();
    EXPECT_NE(statusLineOf(*window)->text(), QStringLiteral("Ligado à base de dados."));
    scan(LargeCode(0));
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    QString integrity;
    EXPECT_EQ(countStamps(dbPath, {LargeCode(0)}, &integrity), 0);
    try {
        EmbeddedFileGuard::prepareOpen(dbPath);
        ADD_FAILURE() << "a read-only file was taken as usable";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), EmbeddedFileGuard::kNotWritable);
        EXPECT_TRUE(e.description().contains(dbPath)) << e.description().toStdString();
        EXPECT_TRUE(e.description().contains(QLatin1String("0444"))) << e.description().toStdString();
    }

    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    scan(LargeCode(1));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(LargeCode(1)).isNull());
}

// ---- another program writes the file ----------------------------------------

class AnotherWriter : public StationFixture {
protected:
    int extraRegistrations() const override { return 6; }
};

// A desk lead's session that fixes a row, copies the log into the file and
// ends, between two scans: the next scans are ordinary verdicts.
TEST_F(AnotherWriter, WhoStampsCheckpointsAndEndsLeavesTheStationWorking) {
    scan(LargeCode(0));
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    const QString script = QStringLiteral(
        "import sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "c.execute(\"UPDATE tbMaratonas_Inscricoes SET nome_union = 'Corrigido' WHERE pickup_code = ?\", "
        "(sys.argv[2],))\n"
        "c.execute(\"UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = '2001-01-01 00:00:00' "
        "WHERE pickup_code = ?\", (sys.argv[3],))\n"
        "c.execute('PRAGMA wal_checkpoint(%1)')\n"
        "c.close()\n");
    for (const char* mode : {"PASSIVE", "TRUNCATE"}) {
        SCOPED_TRACE(mode);
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), script.arg(QLatin1String(mode)), dbPath, LargeCode(1), LargeCode(5)});
        ASSERT_TRUE(python.waitForFinished(30000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

        scan(LargeCode(5));
        EXPECT_EQ(panelColor(), VerdictColors::CollectedRed) << remark().toStdString();
        const int next = qstrcmp(mode, "PASSIVE") == 0 ? 1 : 2;
        scan(LargeCode(next));
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
        EXPECT_FALSE(registrationStamp(LargeCode(next)).isNull());
    }
}
