/*
 * Exercises ConnectionTarget::parse, which splits a connection string into engine, host, instance,
 * port, credentials, catalog, timeout and encryption setting, and odbcConnectString(), which
 * renders those pieces for the driver. Malformed strings must raise AppError with
 * kErrInvalidConnectionString and never echo the password. ConnectionStringValue must quote any
 * value so that parse reads it back whole. DbValues::parseStoredDate and storedDateText must
 * accept only the listed date layouts and read back what they write. The mixed-case keys in the
 * DataSource cases show that keys are matched regardless of case.
 */
#include "db/ConnectionString.h"
#include "db/DbValues.h"
#include "db/Printing.h"
#include "report/AppError.h"

#include <gtest/gtest.h>

namespace {

struct SourceCase {
    const char* dataSource;
    const char* host;
    const char* instance;
    int port;
    // Substring expected in the driver string: a bare host gets Port=1433, while a named instance
    // with no port gets no Port piece at all.
    const char* odbcServerPart; // what the driver is told
};

class DataSource : public ::testing::TestWithParam<SourceCase> {};

// Every form of data source must parse to the SQL Server engine with the same user, catalog and
// timeout, and the driver string must carry the database in braces along with TDS_Version=7.4.
TEST_P(DataSource, ServerFormsReachTheDriver) {
    const SourceCase& c = GetParam();
    const auto t = ConnectionTarget::parse(
        QStringLiteral("provider=SQLOLEDB.1;USER ID=maratona.admin;password=a;Initial Catalog=Maratona;"
                       "data source=%1;Connect Timeout=15")
            .arg(QString::fromLatin1(c.dataSource)));
    EXPECT_EQ(t.engine, ConnectionTarget::Engine::SqlServer);
    EXPECT_EQ(t.host, QString::fromLatin1(c.host));
    EXPECT_EQ(t.instance, QString::fromLatin1(c.instance));
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.user, QStringLiteral("maratona.admin"));
    EXPECT_EQ(t.catalog, QStringLiteral("Maratona"));
    EXPECT_EQ(t.connectTimeout, 15);
    const QString odbc = t.odbcConnectString();
    EXPECT_TRUE(odbc.contains(QString::fromLatin1(c.odbcServerPart))) << odbc.toStdString();
    EXPECT_TRUE(odbc.contains(QStringLiteral("Database={Maratona};")));
    EXPECT_TRUE(odbc.contains(QStringLiteral("TDS_Version=7.4;")));
}

// The last case shows the tcp: prefix dropped and the space after the comma ignored: "tcp:db1,
// 1500" gives host db1 and port 1500.
INSTANTIATE_TEST_SUITE_P(
    ConnectionString, DataSource,
    ::testing::Values(SourceCase{"db1.local", "db1.local", "", 0, "Server={db1.local};Port=1433;"},
                      SourceCase{"10.0.0.5,14333", "10.0.0.5", "", 14333, "Server={10.0.0.5};Port=14333;"},
                      SourceCase{"mirror\\Vekta", "mirror", "Vekta", 0, "Server={mirror};"},
                      SourceCase{"mirror\\Vekta,14333", "mirror", "Vekta", 14333,
                                 "Server={mirror};Port=14333;"},
                      SourceCase{"tcp:db1, 1500", "db1", "", 1500, "Server={db1};Port=1500;"}));

// parse keeps the password exactly as written, and the driver gets it wrapped in braces with
// nothing doubled. For example, Password="p;w}d" yields the password p;w}d and PWD={p;w}d};, and a
// leading '{' is kept as {{x.
TEST(ConnectionString, PasswordIsBracedForTheDriverAsItStands) {
    // A ';' inside a quoted value belongs to it; a '}' stays single inside
    // the braces, which is how the FreeTDS driver reads it back.
    struct Case {
        const char* piece;
        const char* password;
        const char* odbc;
    } cases[] = {
        {"Password=\"p;w}d\"", "p;w}d", "PWD={p;w}d};"},
        {"Password=a}b", "a}b", "PWD={a}b};"},
        {"Password=ends}", "ends}", "PWD={ends}};"},
        {"Password={x", "{x", "PWD={{x};"},
        {"Password=\"{a}b;c=d}\"", "{a}b;c=d}", "PWD={{a}b;c=d}};"},
    };
    // Data Source=h is appended because parse rejects a string without a data source, as the
    // faults test shows.
    for (const Case& c : cases) {
        const auto t =
            ConnectionTarget::parse(QString::fromLatin1(c.piece) + QStringLiteral(";Data Source=h"));
        EXPECT_EQ(t.password, QString::fromLatin1(c.password)) << c.piece;
        EXPECT_TRUE(t.odbcConnectString().contains(QString::fromLatin1(c.odbc)))
            << c.piece << ": " << t.odbcConnectString().toStdString();
    }
}

// Only Encrypt=require, in any case and with surrounding spaces, sets encryptRequired and adds
// Encryption=require. Encrypt=request and no Encrypt key both leave encryption out of the driver
// string; any other value, such as yes, is rejected in the faults test.
TEST(ConnectionString, EncryptionIsRequestedUnlessRequired) {
    struct Case {
        const char* piece;
        bool required;
    } cases[] = {
        {"", false}, {";Encrypt=request", false}, {";Encrypt=require", true}, {";ENCRYPT= Require ", true}};
    for (const Case& c : cases) {
        const auto t =
            ConnectionTarget::parse(QStringLiteral("Data Source=h") + QString::fromLatin1(c.piece));
        EXPECT_EQ(t.encryptRequired, c.required) << c.piece;
        EXPECT_EQ(t.odbcConnectString().contains(QStringLiteral("Encryption=require;")), c.required)
            << c.piece;
        EXPECT_FALSE(t.odbcConnectString().contains(QStringLiteral("Encryption=request"))) << c.piece;
    }
}

// A SQLite: prefix, matched regardless of case, selects the embedded engine, and the rest of the
// value is the path with its spaces and apostrophe kept. Relative forms such as event.db, ./ and
// ~/ fail in the faults test.
TEST(ConnectionString, EmbeddedPathKeepsItsCharacters) {
    const auto t =
        ConnectionTarget::parse(QStringLiteral("Data Source=SQLite:/tmp/a b/ev'ent.db;Connect Timeout=3"));
    EXPECT_EQ(t.engine, ConnectionTarget::Engine::Embedded);
    EXPECT_EQ(t.path, QStringLiteral("/tmp/a b/ev'ent.db"));
}

// Each string is malformed in one piece and must raise AppError with kErrInvalidConnectionString;
// the description may name the piece but must not contain a fragment of the password. In
// "Password=Se;CrEt99" the ';' splits off CrEt99 as a piece of its own, so the error must not
// quote that piece either. A string that parses records a failure instead.
TEST(ConnectionString, FaultsNameThePieceButNeverThePassword) {
    for (const char* text :
         {"Password=SeCrEt99;Initial Catalog=x", "Password=SeCrEt99;Data Source=",
          "Password=SeCrEt99;Data Source=ftp:host", "Password=SeCrEt99;Data Source=h,99999",
          "Password=SeCrEt99;Data Source=h\\", "Password=SeCrEt99;Data Source=h;Connect Timeout=x",
          "Password='SeCrEt99;Data Source=h", "Password=SeCrEt99;Data Source=bad host",
          "Password=Se;CrEt99;Data Source=h", "Password=\"SeCrEt99};\";Data Source=h",
          "Password=SeCrEt99;Data Source=sqlite:event.db", "Password=SeCrEt99;Data Source=sqlite:./event.db",
          "Password=SeCrEt99;Data Source=sqlite:~/e.db", "Password=SeCrEt99;Data Source=h;Encrypt=yes"}) {
        try {
            ConnectionTarget::parse(QString::fromLatin1(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), kErrInvalidConnectionString) << text;
            EXPECT_FALSE(e.description().contains(QStringLiteral("CrEt99"))) << e.description().toStdString();
        }
    }
}

struct DateCase {
    const char* text;
    // An invalid QDateTime here means parseStoredDate must return nothing.
    QDateTime expected; // invalid: not a stored date
};

class StoredDate : public ::testing::TestWithParam<DateCase> {};

// For an accepted text, the parsed value must equal the expectation and come back unchanged from
// storedDateText followed by a second parse.
TEST_P(StoredDate, Parses) {
    const auto parsed = DbValues::parseStoredDate(QString::fromLatin1(GetParam().text));
    if (!GetParam().expected.isValid()) {
        EXPECT_FALSE(parsed.has_value()) << parsed->toString().toStdString();
        return;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, GetParam().expected);
    // What is written back reads the same.
    EXPECT_EQ(DbValues::parseStoredDate(DbValues::storedDateText(*parsed)), parsed);
}

const QDate kDay(2025, 3, 5);
// Accepted are a date alone as midnight, minutes without seconds, a T or space separator, and
// fractions cut down to milliseconds (.5 gives 500 ms, .123456 gives 123 ms). Rejected are an
// impossible day, hour 24, a trailing dot, trailing characters, day-first order, text that is not
// a date, and the empty string.
INSTANTIATE_TEST_SUITE_P(
    DbValues, StoredDate,
    ::testing::Values(DateCase{"2025-03-05", QDateTime(kDay, QTime(0, 0))},
                      DateCase{"2025-03-05 09:07", QDateTime(kDay, QTime(9, 7))},
                      DateCase{"2025-03-05 09:07:00", QDateTime(kDay, QTime(9, 7))},
                      DateCase{"2025-03-05T09:07:01.5", QDateTime(kDay, QTime(9, 7, 1, 500))},
                      DateCase{"2025-03-05 09:07:01.123456", QDateTime(kDay, QTime(9, 7, 1, 123))},
                      DateCase{"2025-02-30", QDateTime()}, DateCase{"2025-03-05 24:00:00", QDateTime()},
                      DateCase{"2025-03-05 09:07:00.", QDateTime()}, DateCase{"2025-03-05x", QDateTime()},
                      DateCase{"05-03-2025", QDateTime()}, DateCase{"PK-0001", QDateTime()},
                      DateCase{"", QDateTime()}));

} // namespace

namespace {
// Each value goes through ConnectionStringValue and into the middle of a string. The password must
// come back byte for byte, and the pieces on either side must still read as user u and host h,
// whatever ';', quotes, '=', braces or spaces the value holds, the empty value included.
TEST(ConnectionString, EveryValueReadsBackAsOnePiece) {
    for (const char* value : {"plain", "ab;cd#ef", "a,b,c", "'single'", "\"quoted\"", "a\"b;c", "x'y;z\"",
                              " lead", "trail ", "=;=;", "", "p}w{d", "ends;"}) {
        const QString v = QString::fromLatin1(value);
        const auto t = ConnectionTarget::parse(QStringLiteral("User ID=u;Password=") +
                                               ConnectionStringValue(v) + QStringLiteral(";Data Source=h"));
        EXPECT_EQ(t.password.toStdString(), value);
        EXPECT_EQ(t.user, QStringLiteral("u")) << value;
        EXPECT_EQ(t.host, QStringLiteral("h")) << value;
    }
    // What needs no quotes is left as it stands.
    EXPECT_EQ(ConnectionStringValue(QStringLiteral("sql01\\EVENTO,1500")),
              QStringLiteral("sql01\\EVENTO,1500"));
    // A ';' forces the value into double quotes.
    EXPECT_EQ(ConnectionStringValue(QStringLiteral("ab;cd")), QStringLiteral("\"ab;cd\""));
}
} // namespace
