/*
 * Exercises Connection and its recordsets against a demo SQLite database that each test builds
 * fresh in a temporary directory. It covers how columns and bound parameters come back, the
 * GETDATE() stamp, transactions, error numbers on misuse, the named worker thread,
 * prepared-statement caching, read-only connections, write-ahead-log checkpointing, and failures
 * when opening bad files, both directly and through OpenAsync. The EmbeddedConnection fixture
 * opens cn in SetUp and offers scalar(), which reads the first column of the first row, and
 * errorNumberOf(), which turns an AppError into its number. Some tests go past Connection, using
 * the sqlite3 C API or /proc to see what it did to the file or the process.
 */
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "db/DemoSql.h"
#include "db/Printing.h"
#include "common/TestEnv.h"

#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

class EmbeddedConnection : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file(QStringLiteral("demo.db"));
        codes = createDemoDatabase(path);
        cn.setConnectionString(sqliteConnectionString(path));
        cn.Open();
    }
    // An empty result records a failure and returns a null Value, so the calling test carries on
    // with its other checks.
    Value scalar(const QString& sql, const QList<Value>& params = {}) {
        auto rs = cn.Execute(sql, params);
        EXPECT_FALSE(rs->EOF_()) << sql.toStdString();
        return rs->EOF_() ? Value() : rs->Fields(rs->columns().value(0));
    }
    // Returns 0 when the operation throws nothing; otherwise it checks that the AppError has a
    // description and returns its number. Exceptions of other types pass through.
    int errorNumberOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const AppError& e) {
            EXPECT_FALSE(e.description().isEmpty());
            return e.number();
        }
        return 0;
    }
    TempDir dir;
    QString path;
    DemoCodes codes;
    Connection cn;
};

// The registration row must come back with integer ids, nulls as null, numeric-looking text kept
// as text (dorsal_no stays "1234"), and a birth date as a QDate. The collected code's stamp must
// read back as a QDateTime whose year is taken from today's date.
TEST_F(EmbeddedConnection, ColumnsComeBackAsTheirDeclaredKinds) {
    auto rs = cn.Execute(kRegistrationQuery, {codes.valid});
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Fields(QStringLiteral("inscricao_id")), Value(qint64(1)));
    EXPECT_TRUE(rs->Fields(QStringLiteral("ANULADO")).isNull());
    EXPECT_EQ(rs->Fields(QStringLiteral("dorsal_no")), Value(QStringLiteral("1234")));
    EXPECT_EQ(rs->Fields(QStringLiteral("data_nascimento")), Value(QDate(1985, 4, 12)));
    EXPECT_TRUE(rs->Fields(QStringLiteral("pickup_code_checked")).isNull());
    EXPECT_EQ(rs->Fields(QStringLiteral("grupo")), Value(QStringLiteral("Os Maratonistas")));
    rs->MoveNext();
    EXPECT_TRUE(rs->EOF_());

    const QDateTime collected(QDate(QDate::currentDate().year(), 3, 5), QTime(9, 7));
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
               {codes.collected}),
        Value(collected));
    // A literal real comes back as a double.
    EXPECT_EQ(scalar(QStringLiteral("SELECT 2.5 as r")), Value(2.5));
}

// Each value kind goes in as a parameter and comes back as the engine
// stored it; text is never spliced into the statement.
struct BindCase {
    const char* name;
    Value in;
    // What SQLite's typeof() reports for the bound value.
    const char* storedAs;
    Value out;
};

class Binding : public EmbeddedConnection, public ::testing::WithParamInterface<BindCase> {};

// The same value is bound twice, once into typeof() and once as a column. Since the statement
// holds no literals, text shaped like an injection comes back word for word.
TEST_P(Binding, ParameterRoundTrip) {
    const BindCase& c = GetParam();
    auto rs = cn.Execute(QStringLiteral("SELECT typeof(?) as t, ? as v"), {c.in, c.in});
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Fields(QStringLiteral("t")), Value(QString::fromLatin1(c.storedAs)));
    EXPECT_EQ(rs->Fields(QStringLiteral("v")), c.out);
}

// The integer case is one past 2^53, so any trip through a double would change it. A boolean is
// stored as integer 1, and a date is stored as text that shows milliseconds only when they are not
// zero (.045).
INSTANTIATE_TEST_SUITE_P(
    EmbeddedConnection, Binding,
    ::testing::Values(BindCase{"Null", Value(), "null", Value()},
                      BindCase{"EmptyText", Value(QString()), "text", Value(QString())},
                      BindCase{"Quote", Value(QStringLiteral("x'; DROP TABLE tbConfig; --")), "text",
                               Value(QStringLiteral("x'; DROP TABLE tbConfig; --"))},
                      BindCase{"Integer", Value(qint64(9007199254740993)), "integer",
                               Value(qint64(9007199254740993))},
                      BindCase{"Number", Value(0.1), "real", Value(0.1)},
                      BindCase{"Boolean", Value(true), "integer", Value(qint64(1))},
                      BindCase{"Date", Value(QDateTime(QDate(2024, 2, 29), QTime(7, 8, 9))), "text",
                               Value(QStringLiteral("2024-02-29 07:08:09"))},
                      BindCase{"DateWithMs", Value(QDateTime(QDate(2024, 2, 29), QTime(7, 8, 9, 45))), "text",
                               Value(QStringLiteral("2024-02-29 07:08:09.045"))}),
    [](const auto& info) { return std::string(info.param.name); });

// Running the stamp twice shows the changed-row count: 1 the first time, then 0 once
// pickup_code_checked is no longer null. The stored value must read as a Date between just before
// the first run and one second after. GETDATE() on its own must render as date, time and
// three-digit milliseconds, and two calls around a 300000-row recursive count must return the same
// moment.
TEST_F(EmbeddedConnection, StampTakesTheLocalClockOnceAndCountsRows) {
    const QString stamp = QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() "
                                         "WHERE inscricao_id = ? AND pickup_code_checked IS NULL");
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    qint64 changed = -1;
    cn.Execute(stamp, {Value(qint64(1))}, &changed);
    EXPECT_EQ(changed, 1);
    cn.Execute(stamp, {Value(qint64(1))}, &changed);
    EXPECT_EQ(changed, 0);

    const Value stored = scalar(
        QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE inscricao_id = 1"));
    ASSERT_EQ(stored.kind(), Value::Kind::Date);
    EXPECT_GE(stored.asDate(), before);
    EXPECT_LE(stored.asDate(), QDateTime::currentDateTime().addSecs(1));
    const Value text = scalar(QStringLiteral("SELECT GETDATE() as d"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(text.asText())
                    .hasMatch())
        << text.asText().toStdString();

    // One statement, one moment: a slow statement still sees a single clock.
    auto rs = cn.Execute(
        QStringLiteral("SELECT GETDATE() as a, (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
                       "x + 1 FROM c WHERE x < 300000) SELECT count(*) FROM c) as n, GETDATE() as b"));
    EXPECT_EQ(rs->Fields(QStringLiteral("n")), Value(qint64(300000)));
    EXPECT_EQ(rs->Fields(QStringLiteral("a")), rs->Fields(QStringLiteral("b")));
}

// Carlito is the demo data's value; the rolled-back rename must not show, and the committed one
// must.
TEST_F(EmbeddedConnection, RollbackUndoesAndCommitKeeps) {
    const QString rename = QStringLiteral("UPDATE tbConfig SET valor = ? WHERE variavel = 'FXFontName'");
    const QString read = QStringLiteral("SELECT valor FROM tbConfig WHERE variavel = 'FXFontName'");
    cn.BeginTrans();
    cn.Execute(rename, {Value(QStringLiteral("Rolled"))});
    cn.RollbackTrans();
    EXPECT_EQ(scalar(read), Value(QStringLiteral("Carlito")));
    cn.BeginTrans();
    cn.Execute(rename, {Value(QStringLiteral("Kept"))});
    cn.CommitTrans();
    EXPECT_EQ(scalar(read), Value(QStringLiteral("Kept")));
}

// Opening an open connection gives kObjectOpen, and a syntax error gives some non-zero number but
// leaves the connection open and usable. Once it is closed, a second Close gives ObjectClosed, and
// Execute or BeginTrans give ConnectionClosed.
TEST_F(EmbeddedConnection, MisuseRaisesTheProviderNumbers) {
    constexpr int kObjectOpen = 3705;
    EXPECT_EQ(errorNumberOf([&] { cn.Open(); }), kObjectOpen);
    EXPECT_NE(errorNumberOf([&] { cn.Execute(QStringLiteral("SELEC nonsense")); }), 0);
    EXPECT_EQ(cn.State(), adStateOpen) << "a bad statement must not cost the connection";
    EXPECT_EQ(scalar(QStringLiteral("SELECT 7 as n")), Value(qint64(7)));

    cn.Close();
    EXPECT_EQ(errorNumberOf([&] { cn.Close(); }), ErrNo::ObjectClosed);
    EXPECT_EQ(errorNumberOf([&] { cn.Execute(QStringLiteral("SELECT 1")); }), ErrNo::ConnectionClosed);
    EXPECT_EQ(errorNumberOf([&] { cn.BeginTrans(); }), ErrNo::ConnectionClosed);
}

// The database thread carries a name that top -H and debuggers show, and
// ends with its connection.
TEST(ConnectionThread, IsNamedAndEndsWithItsConnection) {
    // Counts this process's threads whose Linux /proc comm name is pickup-db.
    auto named = [] {
        int n = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "pickup-db")
                ++n;
        }
        return n;
    };
    // Constructing a Connection must add exactly one such thread, and leaving its scope must end
    // that thread by the time the destructor returns.
    const int before = named();
    {
        Connection cn;
        EXPECT_EQ(named(), before + 1);
    }
    EXPECT_EQ(named(), before);
}

// The connection keeps its prepared statements for reuse, but only so many:
// the one used longest ago goes first. The engine lists what a connection
// holds prepared in its sqlite_stmt table.
TEST_F(EmbeddedConnection, PreparedStatementsAreKeptUpToALimitOldestUseFirstOut) {
    // Runs 74 distinct statements and reruns statement 1 after every eighth, so it stays recently
    // used. With a limit of 64 and the oldest use evicted first, statements 2 to 10 must be gone
    // while 1 and 74 are kept. The query on sqlite_stmt is itself among the statements it lists.
    constexpr int kKept = 64;
    auto numbered = [](int i) { return QStringLiteral("SELECT %1 as n").arg(i); };
    for (int i = 1; i <= kKept + 10; ++i) {
        EXPECT_EQ(scalar(numbered(i)), Value(qint64(i)));
        // The first statement stays in use all along.
        if (i % 8 == 0) {
            EXPECT_EQ(scalar(numbered(1)), Value(qint64(1)));
        }
    }
    QStringList held;
    auto rs = cn.Execute(QStringLiteral("SELECT sql FROM sqlite_stmt"));
    for (; !rs->EOF_(); rs->MoveNext())
        held.append(rs->Fields(QStringLiteral("sql")).asText());
    EXPECT_LE(held.size(), kKept) << held.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(held.contains(numbered(1))) << "evicted though used recently";
    EXPECT_TRUE(held.contains(numbered(kKept + 10)));
    for (int i = 2; i <= 10; ++i)
        EXPECT_FALSE(held.contains(numbered(i))) << numbered(i).toStdString() << " should have gone first";
    // A statement let go is prepared again when it comes back.
    EXPECT_EQ(scalar(numbered(2)), Value(qint64(2)));
}

// Asking for a column that is not there gives ItemNotFound. Past the only row, both reading and
// moving again give kNoCurrentRecord, and any use after Close gives ObjectClosed. A statement that
// returns no rows still yields an open recordset at EOF.
TEST_F(EmbeddedConnection, RecordsetRefusesWhatThereIsNot) {
    constexpr int kNoCurrentRecord = 3021;
    auto rs = cn.Execute(QStringLiteral("SELECT 1 as a"));
    EXPECT_EQ(errorNumberOf([&] { rs->Fields(QStringLiteral("b")); }), ErrNo::ItemNotFound);
    rs->MoveNext();
    EXPECT_EQ(errorNumberOf([&] { rs->Fields(QStringLiteral("a")); }), kNoCurrentRecord);
    EXPECT_EQ(errorNumberOf([&] { rs->MoveNext(); }), kNoCurrentRecord);
    rs->Close();
    EXPECT_EQ(rs->State(), adStateClosed);
    EXPECT_EQ(errorNumberOf([&] { rs->EOF_(); }), ErrNo::ObjectClosed);

    auto none = cn.Execute(QStringLiteral("UPDATE tbConfig SET valor = valor WHERE 0"));
    EXPECT_EQ(none->State(), adStateOpen);
    EXPECT_TRUE(none->EOF_());
}

// A connection opened for reading only (the progress count's) reads what the
// writer committed, is refused any write, and closing it as the file's last
// connection leaves the write-ahead log alone: a writable one would copy the
// log into the file and remove it.
TEST_F(EmbeddedConnection, AReadOnlyConnectionReadsWritesNothingAndLeavesTheLogAlone) {
    const QString count = QStringLiteral("SELECT COUNT(*) AS n FROM tbMaratonas_Inscricoes");
    const Value before = scalar(count);
    ASSERT_TRUE(before.isNumeric());
    // The writer makes an update before the reader opens, so the log holds content when the close
    // checks below look for the -wal file.
    ASSERT_EQ(errorNumberOf([&] { cn.Execute(QStringLiteral("UPDATE tbConfig SET valor = valor")); }), 0);

    Connection reader;
    reader.setConnectionString(sqliteConnectionString(path));
    reader.setReadOnly(true);
    reader.Open();
    ASSERT_EQ(reader.State(), adStateOpen);
    auto rs = reader.Execute(count);
    EXPECT_EQ(rs->Fields(QStringLiteral("n")), before);
    EXPECT_NE(errorNumberOf([&] { reader.Execute(QStringLiteral("DELETE FROM tbMaratonas_Inscricoes")); }), 0);
    EXPECT_EQ(scalar(count), before);

    // Closing the writer first makes the reader the file's last connection, which is the case this
    // test is about.
    cn.Close();
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
    reader.Close();
    EXPECT_TRUE(QFile::exists(path + QStringLiteral("-wal"))) << "the reader's close took the log away";
}

// A reader of another connection on an older snapshot (the progress count
// reads for a second or more) holds a commit in the write-ahead log; the
// commit is copied into the file before the connection's next statement, so
// that a log removed later takes nothing the panel has shown.
TEST_F(EmbeddedConnection, ACommitHeldInTheLogByAReaderIsSavedBeforeTheNextStatement) {
    // What the database file alone holds, without its log.
    auto stampInFile = [&] {
        // Copies only the main file, leaving its -wal behind, and reads the stamp from the copy
        // with the raw SQLite API. The result therefore shows only what has been checkpointed into
        // the file; an empty string means a null stamp or no row.
        const QString alone = dir.file(QStringLiteral("alone.db"));
        QFile::remove(alone);
        EXPECT_TRUE(QFile::copy(path, alone));
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(alone).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QString stamp;
        if (sqlite3_prepare_v2(db, "SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?",
                               -1, &st, nullptr) == SQLITE_OK) {
            const QByteArray code = codes.valid.toUtf8();
            sqlite3_bind_text(st, 1, code.constData(), int(code.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
                stamp = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return stamp;
    };
    const QString stamp = QStringLiteral("SELECT 1 FROM tbMaratonas_Inscricoes");

    // A separate read-only handle opens a transaction and reads, pinning a snapshot older than the
    // coming commit, so no checkpoint can copy that commit into the file while the transaction
    // lasts.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM tbMaratonas_Inscricoes;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    cn.Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = '2026-05-01 10:00:00' "
                              "WHERE pickup_code = ?"),
               {codes.valid});
    EXPECT_FALSE(
        scalar(QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
               {codes.valid})
            .isNull())
        << "the stamp is not committed";
    // If the file already held the stamp here, the reader would not have held anything back, and
    // the rest of the test would prove nothing.
    EXPECT_TRUE(stampInFile().isEmpty()) << "the reader held nothing back: the case is not shown";

    // Ending the reader's transaction releases the log; cn's next statement, a plain read, must
    // then copy the held commit into the file.
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(reader);
    cn.Execute(stamp);
    EXPECT_TRUE(stampInFile().startsWith(QStringLiteral("2026-05-01"))) << "the commit stayed in the log only";
}

// Opening a path that holds no database must fail, and must not leave an
// empty database behind for the next attempt to "succeed" on.
struct BadFileCase {
    const char* name;
    // A null QByteArray means no file is written at all, which is different from an empty file.
    QByteArray content; // null: no file at all
};

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

// Open must throw and leave the connection closed. For Missing it must not create the file; for
// NotADatabase the 4096 bytes of 'x' must stay exactly as they were.
TEST_P(BadFile, OpenFailsAndCreatesNothing) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("x.db"));
    if (!GetParam().content.isNull()) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GetParam().content);
    }
    Connection cn;
    cn.setConnectionString(sqliteConnectionString(file));
    EXPECT_THROW(cn.Open(), AppError);
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_EQ(QFile::exists(file), !GetParam().content.isNull());
    if (!GetParam().content.isNull()) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), GetParam().content);
    }
}

INSTANTIATE_TEST_SUITE_P(EmbeddedConnection, BadFile,
                         ::testing::Values(BadFileCase{"Missing", QByteArray()},
                                           BadFileCase{"NotADatabase", QByteArray(4096, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });

// For a good file and a file that does not exist, OpenAsync must emit openFinished exactly once;
// the five-second timer only stops the loop if the signal never comes. The resulting state must
// agree with takeOpenError, and a second takeOpenError must be empty because the error is handed
// out only once.
TEST(EmbeddedOpenAsync, EndsWithANoticeAndHandsOutItsErrorOnce) {
    TempDir dir;
    const QString good = dir.file(QStringLiteral("demo.db"));
    createDemoDatabase(good);
    for (const QString& file : {good, dir.file(QStringLiteral("missing.db"))}) {
        Connection cn;
        cn.setConnectionString(sqliteConnectionString(file));
        QEventLoop loop;
        int notices = 0;
        QObject::connect(&cn, &Connection::openFinished, &loop, [&] {
            ++notices;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        cn.OpenAsync();
        loop.exec();
        ASSERT_EQ(notices, 1);
        const bool ok = file == good;
        EXPECT_EQ(cn.State(), ok ? adStateOpen : adStateClosed);
        EXPECT_EQ(cn.takeOpenError().has_value(), !ok);
        EXPECT_FALSE(cn.takeOpenError().has_value());
    }
}

} // namespace
