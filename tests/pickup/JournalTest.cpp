/*
 * Tests the verdict journal, which writes one CSV record per verdict into a file per day; each
 * test reads the bytes back through JournalCsv::parse, so a torn or malformed line fails instead
 * of being mended. The first tests drive Journal directly with fixed times in TempDir folders.
 * JournalStation and its subclasses go through the real window of StationFixture, reading today's
 * file and comparing it with the database through the fixture's direct connection. JournalFullDisk
 * fills a small tmpfs and counts warnings through a replaced Qt message handler. JournalBurst
 * reruns this test binary as a child, kills it mid-burst and checks the journal against the stamps
 * left in its database.
 */
#include "common/StationInput.h"
#include "db/OperatorMessages.h"
#include "pickup/Journal.h"
#include "desk/Desk.h"
#include "pickup/ProgressCounter.h"
#include "offline/SpreadsheetImport.h"
#include "pickup/JournalCsv.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "sound/Sound.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "values/ComboBox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include <cerrno>
#include <mutex>
#include <set>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>

// The journal of every verdict: one whole CSV line per verdict, readable by a
// strict RFC 4180 reader, on disk before the sound, and never in the way of a
// pickup.

namespace {
// Every record, header included, must split into this many fields; the tests check this count
// before reading any column by its Journal::Column index.
constexpr int kColumns = 10;
using C = Journal::Column;

// The time column as a spreadsheet reads it: local civil time to the second.
QDateTime timeOf(const QString& field) {
    // The format has seconds and no zone, so the result is a local QDateTime, and a field holding
    // milliseconds or an offset gives an invalid one, which the callers assert against.
    return QDateTime::fromString(field, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Truncates to whole seconds so that a time written without milliseconds can be compared with one
// taken with them: 09:07:00.123 and a line reading 09:07:00 give the same value.
qint64 wholeSeconds(const QDateTime& t) {
    return t.toMSecsSinceEpoch() / 1000;
}

// QStringList::value gives an empty string for an index past the end, so a short record reads as
// empty fields; the tests check the field count first where that matters.
QString at(const QStringList& record, C column) {
    return record.value(int(column));
}

// A missing or unreadable file gives empty bytes, which JournalCsv::parse accepts as a file with
// no records, not as a failure.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets only the fields the journal writes; memberBibs keeps its default and is set by hand where a
// test needs member bibs.
Verdict verdictOf(Verdict::Kind kind, const QString& code, const QString& bib = {}, const QString& id = {},
                  bool group = false, const QString& error = {}) {
    Verdict v;
    v.kind = kind;
    v.code = code;
    v.bib = bib;
    v.id = id;
    v.group = group;
    v.errorText = error;
    return v;
}

// Texts a scanner, a keyboard or a database message can bring in.
const QStringList kHostile = {
    QStringLiteral("A;B"),
    QStringLiteral("A,B"),
    QStringLiteral("\"quoted\""),
    QStringLiteral("\""),
    QStringLiteral("a\"b\"\"c"),
    QStringLiteral("line\r\nbreak"),
    QStringLiteral("lone\rreturn"),
    QStringLiteral("lone\nfeed"),
    QStringLiteral("\r\n"),
    QStringLiteral(";;;"),
    QStringLiteral("Conceição Ação Ávila €"),
    QStringLiteral(" blanks around "),
    QStringLiteral("=1+2"),
    QStringLiteral("+1+2"),
    QStringLiteral("-1+2"),
    QStringLiteral("@SUM(1;2)"),
    QStringLiteral("\tlead"),
    QStringLiteral("\rlead"),
    QStringLiteral("'apostrophe"),
    QStringLiteral("''=1+2"),
    QStringLiteral("tab\there"),
    QString(QChar(0xFEFF)) + QStringLiteral("bom-inside"),
    QStringLiteral("日本語 😀"),
    QString(),
};
// The text as scanned from a field of the file: a leading "'" is the
// journal's own mark that the rest is text, not a formula.
QString asScanned(const QString& field) {
    // Strips exactly one leading apostrophe, so a field written as "''x" gives back "'x", matching
    // the case table below where "'x" is written with a doubled apostrophe.
    return field.startsWith(QLatin1Char('\'')) ? field.mid(1) : field;
}
} // namespace

TEST(JournalFile, HostileTextsRoundTripExactlyThroughAStrictReader) {
    TempDir dir;
    // The host and server texts themselves hold ';', ',' and quotes, so the fixed columns must be
    // escaped by the same rules as the scanned ones.
    Journal journal(dir.path(), QStringLiteral("desk;1"),
                    [] { return QStringLiteral("1 - Principal, \"a\""); });
    // One timestamp for every record keeps them all in the single day file that fileFor returns
    // below.
    const QDateTime when = QDateTime::currentDateTime();
    for (const QString& text : kHostile)
        ASSERT_TRUE(journal.record(
            verdictOf(Verdict::Kind::Error, text, text, QStringLiteral("7"), false, text), when));

    const QByteArray bytes = fileBytes(journal.fileFor(when.date()));
    const auto csv = JournalCsv::parse(bytes);
    ASSERT_TRUE(csv.has_value()) << bytes.toStdString();
    EXPECT_TRUE(csv->bom);
    // One header plus one record per hostile text; an extra or missing record means a CR or LF
    // inside a field split a line or merged two.
    ASSERT_EQ(csv->records.size(), size_t(kHostile.size()) + 1);
    EXPECT_EQ(csv->records[0], Journal::header());
    for (qsizetype i = 0; i < kHostile.size(); ++i) {
        const QStringList& r = csv->records[size_t(i) + 1];
        SCOPED_TRACE(kHostile[i].toStdString());
        ASSERT_EQ(r.size(), kColumns);
        // The comparison is against the text exactly as entered; the null QString at the end of
        // kHostile compares equal to the empty field it reads back as.
        EXPECT_EQ(asScanned(at(r, C::Code)), kHostile[i]);
        EXPECT_EQ(asScanned(at(r, C::Bib)), kHostile[i]);
        EXPECT_EQ(asScanned(at(r, C::Error)), kHostile[i]);
        EXPECT_EQ(at(r, C::Host), QStringLiteral("desk;1"));
        EXPECT_EQ(at(r, C::Server), QStringLiteral("1 - Principal, \"a\""));
    }
}

TEST(JournalFile, OnlyAFieldASpreadsheetWouldEvaluateIsMarkedAsText) {
    struct Case {
        const char* field;
        const char* written; // the field as the line holds it
    };
    // A field starting with '=', '+', '-', '@', a tab, a CR or an apostrophe gets a leading
    // apostrophe and quotes, while '=' or '-' elsewhere in the field leaves it unquoted.
    const Case cases[] = {
        {"=1+2", "\"'=1+2\""},
        {"+351 912", "\"'+351 912\""},
        {"-5", "\"'-5\""},
        {"@A1", "\"'@A1\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"'x", "\"''x\""},
        {"PK-0001", "PK-0001"},
        {"a=b", "a=b"},
        {"2026-03-05T09:07:00.123-03:30", "2026-03-05T09:07:00.123-03:30"},
        {"", ""},
    };
    // csvLine of a one-field list is that field alone followed by CRLF, so the expected line is
    // the written form plus "\r\n".
    for (const Case& c : cases)
        EXPECT_EQ(Journal::csvLine({QString::fromUtf8(c.field)}), QByteArray(c.written) + "\r\n") << c.field;
}

// The desk lead opens the day's file in a spreadsheet: a code printed as a
// formula must arrive as the text that was scanned. Gnumeric's CSV import
// guesses its separator from the second line when that starts with a quoted
// field (it reads the character one past the field's end); a control line
// there, '"control";;…', makes it ';' (what the desk lead picks in the import
// dialog) and proves, with a formula field written as it stands, that the
// import does evaluate formulas.
TEST(JournalFile, FormulaCodesStayTextInARealSpreadsheet) {
    // The converter is required, not skipped when absent, so a machine without it fails this test.
    const QString ssconvert = QStandardPaths::findExecutable(QStringLiteral("ssconvert"));
    ASSERT_FALSE(ssconvert.isEmpty()) << "ssconvert (Debian package gnumeric) is missing; run scripts/install-deps.sh";
    TempDir dir;
    const QStringList codes = {
        QStringLiteral("=HYPERLINK(\"http://example.invalid/x\",\"click\")"),
        QStringLiteral("=1+2"),
        QStringLiteral("+1+2"),
        QStringLiteral("-1+2"),
        QStringLiteral("@SUM(1,2)"),
        QStringLiteral("\t=1+2"),
        QStringLiteral("'=1+2"),
        QStringLiteral("PK-0001"),
    };
    // A fixed time gives a fixed day file, whatever the date the test runs on.
    const QDateTime when(QDate(2026, 5, 1), QTime(10, 0));
    QString journalFile;
    {
        // The journal lives only in this block, so it is destroyed before its file is read back.
        Journal journal(dir.path(), QStringLiteral("desk"), [] { return QStringLiteral("1 - Principal"); });
        for (const QString& code : codes)
            ASSERT_TRUE(journal.record(verdictOf(Verdict::Kind::NotFound, code), when));
        journalFile = journal.fileFor(when.date());
    }
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray written = fileBytes(journalFile);
    ASSERT_TRUE(written.startsWith(bom));
    // headerEnd is the offset just past the header's CRLF, with the BOM kept in the left part; if
    // the CRLF is found at offset 120, headerEnd is 122 and the control line becomes the file's
    // second line.
    const qsizetype headerEnd = written.indexOf("\r\n") + 2;
    QFile control(dir.file(QStringLiteral("journal-with-control.csv")));
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    // The control line starts with a quoted field followed by ';' and holds an unmarked "=1+2" in
    // its fourth field, column D, where the journal's code sits in the rows below.
    control.write(written.left(headerEnd) + "\"control\";;c;=1+2;e;f;g;h;i\r\n" + written.mid(headerEnd));
    control.close();

    const QString xml = dir.file(QStringLiteral("out.gnumeric"));
    QProcess convert;
    convert.setProcessChannelMode(QProcess::MergedChannels);
    // Converted to the XML format so that each cell's ValueType can be read; merged channels put
    // the converter's own messages into the failure output.
    convert.start(ssconvert, {control.fileName(), xml, QStringLiteral("-T"), QStringLiteral("Gnumeric_XmlIO:sax:0")});
    // Two minutes allow for a slow start of the converter.
    ASSERT_TRUE(convert.waitForFinished(120000));
    ASSERT_EQ(convert.exitCode(), 0) << convert.readAll().toStdString();

    // Column D (3) of every row: a text cell (ValueType 60) holding the code,
    // or an expression (no ValueType).
    QFile out(xml);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&out);
    std::map<int, std::pair<QString, QString>> column3; // row -> (ValueType, text)
    // Keeps only cells of column 3; readElementText moves the reader past the cell's end, so the
    // next readNext continues after it.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Cell") &&
            reader.attributes().value(QLatin1String("Col")) == QLatin1String("3")) {
            const int row = reader.attributes().value(QLatin1String("Row")).toInt();
            const QString type = reader.attributes().value(QLatin1String("ValueType")).toString();
            column3[row] = {type, reader.readElementText()};
        }
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // The header row, the control row and one row per code.
    ASSERT_EQ(column3.size(), size_t(codes.size()) + 2);
    EXPECT_EQ(column3[0], std::make_pair(QStringLiteral("60"), QStringLiteral("codigo")));
    EXPECT_EQ(column3[1].first, QString()) << "the unmarked formula was not evaluated: the check proves nothing";
    EXPECT_EQ(column3[1].second, QStringLiteral("=1+2"));
    for (qsizetype i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(codes[i].toStdString());
        // Each code sits two rows down: row 0 is the header and row 1 the control line.
        EXPECT_EQ(column3[int(i) + 2].first, QStringLiteral("60"));
        EXPECT_EQ(column3[int(i) + 2].second, codes[i]);
    }
}

// The day file as the desk lead double-clicks it: Gnumeric's own import
// splits it into the journal's columns (none of its lines holds a quoted
// field here) and reads the time as a date and time.
class JournalInASpreadsheet : public ::testing::TestWithParam<SpreadsheetCase> {};

TEST_P(JournalInASpreadsheet, OpensInColumnsWithItsDefaultImport) {
    TempDir dir;
    const QDateTime when(QDate(2026, 5, 1), QTime(10, 0, 7));
    // Two records: an accepted group with two member bibs, then a not-found code that a
    // spreadsheet would evaluate as a formula.
    Journal journal(dir.path(), QStringLiteral("Posto 1"), [] { return QStringLiteral("1 - Principal"); });
    Verdict v = verdictOf(Verdict::Kind::Accepted, QStringLiteral("PK-0001"));
    v.group = true;
    v.memberBibs = {QStringLiteral("101"), QStringLiteral("102")};
    ASSERT_TRUE(journal.record(v, when));
    ASSERT_TRUE(journal.record(verdictOf(Verdict::Kind::NotFound, QStringLiteral("=1+2")), when.addSecs(1)));
    ASSERT_FALSE(fileBytes(journal.fileFor(when.date())).mid(3).split('\n').at(1).contains('"'));
    // Each SpreadsheetCase opens the file in its own way, with a scratch path for its output; a
    // non-empty why holds the failure text the test prints.
    const ImportedSheet sheet = GetParam().open(journal.fileFor(when.date()), dir.file(QStringLiteral("scratch")));
    ASSERT_TRUE(sheet.why.isEmpty()) << sheet.why.toStdString();
    EXPECT_EQ(sheet.columnsOfRow(0), kColumns);
    EXPECT_EQ(sheet.at(0, int(C::Time)).second, QStringLiteral("hora")) << "the byte order mark was read as text";
    EXPECT_EQ(sheet.at(0, int(C::Host)).second, QStringLiteral("posto"));
    EXPECT_EQ(sheet.at(1, int(C::Code)).second, QStringLiteral("PK-0001"));
    // The members' bibs are joined by one space inside a single field.
    EXPECT_EQ(sheet.at(1, int(C::Members)).second, QStringLiteral("101 102"));
    // Row 2 holds the "=1+2" code; ValueType 60 means the mark kept it as text, and the case's
    // shows check compares what is displayed with the scanned text.
    EXPECT_EQ(sheet.at(2, int(C::Code)).first, 60);
    EXPECT_TRUE(GetParam().shows(sheet.at(2, int(C::Code)).second, QStringLiteral("=1+2")))
        << sheet.at(2, int(C::Code)).second.toStdString();
    EXPECT_EQ(sheet.at(2, int(C::Verdict)).second, Journal::verdictWord(Verdict::Kind::NotFound))
        << "accents read in another character set";
    if (GetParam().readsDateTimes) {
        // A date and time is a number of days: 2026-05-01 10:00:07.
        const auto time = sheet.at(1, int(C::Time));
        EXPECT_EQ(time.first, 40) << time.second.toStdString();
        // 46143 is the day count the comment above gives for 2026-05-01, and the fraction is 36007
        // seconds over 86400, about 0.416748.
        EXPECT_NEAR(time.second.toDouble(), 46143.0 + (10 * 3600 + 7) / 86400.0, 1e-6);
    }
}

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Spreadsheets, JournalInASpreadsheet, ::testing::ValuesIn(kSpreadsheets),
                         [](const auto& info) { return std::string(info.param.name); });

// Every operator of the desk's group writes the one day file, nobody else
// reads it, whatever the umask of the session that made it.
TEST(JournalFile, ReadAndWrittenByTheDesksGroupOnly) {
    TempDir dir;
    // Under umask 077 a new file would be owner-only, so a 0660 result shows the journal sets the
    // group bits itself.
    const mode_t previous = ::umask(077);
    const QDateTime day1(QDate(2026, 5, 1), QTime(9, 0));
    const QDateTime day2(QDate(2026, 5, 2), QTime(9, 0));
    // An older station's file, open to everyone.
    Journal journal(dir.path(), QStringLiteral("h"), {});
    {
        // The day2 file exists before any record with mode 0644, so the journal must change the
        // mode of a file it did not create.
        QFile old(journal.fileFor(day2.date()));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther));
    }
    EXPECT_TRUE(journal.record(verdictOf(Verdict::Kind::Accepted, QStringLiteral("A")), day1));
    EXPECT_TRUE(journal.record(verdictOf(Verdict::Kind::Accepted, QStringLiteral("B")), day2));
    ::umask(previous);
    // The umask is restored before the checks so that it does not outlive this test.
    for (const QDateTime& day : {day1, day2}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(journal.fileFor(day.date())).constData(), &st), 0);
        // Only the permission bits are compared; 0660 is read and write for owner and group and
        // nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0660u) << day.toString().toStdString();
    }
}

// The desk's civil time to the second: what Calc, Gnumeric and Excel read as
// a date and a time (an offset or milliseconds would make it text to them).
TEST(JournalFile, TimeIsLocalCivilTime) {
    struct Case {
        QDateTime when;
        QString text;
    };
    // Zones of +1:00, UTC and -3:30: each written time is the wall clock in the QDateTime's own
    // zone, with milliseconds dropped, not rounded, so 23:59:59.999 on 31 December stays on that
    // day.
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 5), QTime(9, 7, 0, 123), QTimeZone(3600)), QStringLiteral("2026-03-05 09:07:00")},
        {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999), QTimeZone(0)),
         QStringLiteral("2026-12-31 23:59:59")},
        {QDateTime(QDate(2026, 1, 2), QTime(0, 0, 1, 5), QTimeZone(-(3 * 3600 + 1800))),
         QStringLiteral("2026-01-02 00:00:01")},
    };
    // An empty Verdict with empty host and server is enough, since only the time column is
    // checked.
    for (const Case& c : cases)
        EXPECT_EQ(at(Journal::fields(Verdict{}, c.when, QString(), QString()), C::Time), c.text);
}

TEST(JournalFile, HeaderOncePerFileAndAFilePerDayAcrossRestarts) {
    TempDir dir;
    const QDateTime day1(QDate(2026, 5, 1), QTime(23, 59, 0));
    const QDateTime day2(QDate(2026, 5, 2), QTime(0, 1, 0));
    {
        Journal j(dir.path(), QStringLiteral("h"), {});
        ASSERT_TRUE(j.record(verdictOf(Verdict::Kind::Accepted, QStringLiteral("A")), day1));
        ASSERT_TRUE(j.record(verdictOf(Verdict::Kind::NotFound, QStringLiteral("B")), day1));
        ASSERT_TRUE(j.record(verdictOf(Verdict::Kind::Cancelled, QStringLiteral("C")), day2));
    }
    {
        // A second journal over the same folder appends D to the 2026-05-01 file without writing
        // the header again, giving the header plus A, B and D.
        Journal again(dir.path(), QStringLiteral("h"), {});
        ASSERT_TRUE(again.record(verdictOf(Verdict::Kind::Reshown, QStringLiteral("D")), day1));
    }
    // 23:59 and 00:01 fall in two files named by date; the second holds only its header and C.
    const auto first = JournalCsv::read(dir.file(QStringLiteral("journal-2026-05-01.csv")));
    const auto second = JournalCsv::read(dir.file(QStringLiteral("journal-2026-05-02.csv")));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->records.size(), 4u);
    EXPECT_EQ(first->records[0], Journal::header());
    QStringList codes;
    for (size_t i = 1; i < first->records.size(); ++i)
        codes << at(first->records[i], C::Code);
    EXPECT_EQ(codes, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D")}));
    ASSERT_EQ(second->records.size(), 2u);
    EXPECT_EQ(at(second->records[1], C::Code), QStringLiteral("C"));
    // "anulado" is the word the journal writes for a cancelled verdict.
    EXPECT_EQ(at(second->records[1], C::Verdict), QStringLiteral("anulado"));
}

TEST(JournalFile, AnUnwritableFolderIsToldOnceUntilALineIsWrittenAgain) {
    TempDir dir;
    // A regular file where the folder should be: no one, root included, can make it.
    const QString blocker = dir.file(QStringLiteral("blocked"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The journal's folder lies under a regular file, so every attempt to create it fails.
    Journal journal(blocker + QStringLiteral("/journal"), QStringLiteral("h"), {});
    QStringList told;
    // The observer keeps each trouble report; three failed records in a row must give exactly one.
    journal.setTroubleObserver([&](const QString& what) { told << what; });
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(journal.record(verdictOf(Verdict::Kind::Accepted, QStringLiteral("X"))));
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(journal.inTrouble());

    // With the regular file gone the folder can be made, so the next record succeeds and clears
    // the trouble without any new report.
    ASSERT_TRUE(QFile::remove(blocker));
    EXPECT_TRUE(journal.record(verdictOf(Verdict::Kind::Accepted, QStringLiteral("Y"))));
    EXPECT_FALSE(journal.inTrouble());
    EXPECT_EQ(told.size(), 1);

    // A new failure is a new trouble, told again.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    {
        // The folder made above is replaced by a regular file again, so the record below, for a
        // later day whose file needs the folder, fails anew and must raise the count from 1 to 2.
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Tomorrow's file needs the folder again.
    EXPECT_FALSE(journal.record(verdictOf(Verdict::Kind::Accepted, QStringLiteral("Z")),
                                QDateTime::currentDateTime().addDays(1)));
    EXPECT_EQ(told.size(), 2);
}

// ---- through the real window --------------------------------------------

class JournalStation : public StationFixture {
protected:
    QString journalFolder() const { return dir->file(QStringLiteral("journal")); }
    // The path follows the journal's naming, journal-yyyy-MM-dd.csv, for the current date at the
    // moment of the call.
    QString todaysFile() const {
        return QDir(journalFolder())
            .filePath(QStringLiteral("journal-") +
                      QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv"));
    }
    // Gives the records after the header; a missing or malformed file fails the calling test with
    // its raw bytes and yields no records, as does an empty one.
    std::vector<QStringList> lines() const {
        const auto csv = JournalCsv::read(todaysFile());
        EXPECT_TRUE(csv.has_value()) << fileBytes(todaysFile()).toStdString();
        if (!csv || csv->records.empty())
            return {};
        EXPECT_EQ(csv->records[0], Journal::header());
        return {csv->records.begin() + 1, csv->records.end()};
    }
    // registrationStamp is called only so that the fixture-direct connection used below is open; a
    // code with no row gives "<no row>".
    QString column(const QString& sql, const QString& code) const {
        registrationStamp(code); // opens the direct connection
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
        q.prepare(sql);
        q.addBindValue(code);
        EXPECT_TRUE(q.exec());
        return q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
    QString registrationId(const QString& code) const {
        return column(QStringLiteral("SELECT inscricao_id FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
                      code);
    }
    QString groupId(const QString& code) const {
        return column(QStringLiteral("SELECT grupo_id FROM tbMaratonas_Grupos WHERE pickup_code = ?"), code);
    }
    // The bibs of a group's members, in id order, as the desk lead reads them.
    QString memberBibs(const QString& groupCode) const {
        registrationStamp(groupCode);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
        q.prepare(QStringLiteral("SELECT dorsal_no FROM tbMaratonas_Inscricoes WHERE grupo_id = (SELECT grupo_id "
                                 "FROM tbMaratonas_Grupos WHERE pickup_code = ?) ORDER BY inscricao_id"));
        q.addBindValue(groupCode);
        EXPECT_TRUE(q.exec());
        QStringList bibs;
        while (q.next())
            bibs << (q.value(0).isNull() ? QStringLiteral("N/A") : q.value(0).toString());
        EXPECT_FALSE(bibs.isEmpty()) << groupCode.toStdString();
        return bibs.join(QLatin1Char(' '));
    }
};

TEST_F(JournalStation, EachVerdictsLineIsOnDiskBeforeItsSound) {
    // At each sound, how many whole lines the file holds.
    std::vector<size_t> linesAtSound;
    // Each sound request counts the whole lines on disk at that moment, so the count taken at the
    // nth sound must already be n.
    soundOut.onRequest = [&](const QString&) { linesAtSound.push_back(lines().size()); };

    struct Case {
        QString entered;
        QString verdict;
        QString code;
        QString bib;
        QString registration;
        QString group;
        QString members = {}; // a group handed out here and now: its members' bibs
    };
    // Expected ids and bibs are read from the database before any scan; the spaces around the
    // first code must not reach the journal, and the empty entry must be journalled as a repeat of
    // the group scanned just before.
    const Case cases[] = {
        {QStringLiteral("  ") + codes.valid + QStringLiteral(" "), QStringLiteral("entregue"), codes.valid,
         QStringLiteral("1234"), registrationId(codes.valid), QString()},
        {codes.valid, QStringLiteral("repetido"), codes.valid, QStringLiteral("1234"),
         registrationId(codes.valid), QString()},
        {codes.collected, QStringLiteral("já entregue"), codes.collected, QStringLiteral("3007"),
         registrationId(codes.collected), QString()},
        {codes.cancelled, QStringLiteral("anulado"), codes.cancelled, QString(),
         registrationId(codes.cancelled), QString()},
        {codes.unknown, QStringLiteral("não existe"), codes.unknown, QString(), QString(), QString()},
        {codes.apostrophe, QStringLiteral("entregue"), codes.apostrophe, QStringLiteral("3009"),
         registrationId(codes.apostrophe), QString()},
        {codes.group, QStringLiteral("entregue"), codes.group, QStringLiteral("GRUPO"), QString(),
         groupId(codes.group), memberBibs(codes.group)},
        {QString(), QStringLiteral("repetido"), codes.group, QStringLiteral("GRUPO"), QString(),
         groupId(codes.group), memberBibs(codes.group)},
        {codes.groupCollected, QStringLiteral("já entregue"), codes.groupCollected, QStringLiteral("GRUPO"),
         QString(), groupId(codes.groupCollected)},
        {QStringLiteral("Ação;\"X\",1"), QStringLiteral("não existe"), QStringLiteral("Ação;\"X\",1"),
         QString(), QString(), QString()},
    };
    // Taken before the first scan; each line's time must fall between this, to the second, and the
    // moment the line is read.
    const QDateTime before = QDateTime::currentDateTime();
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered.toStdString());
        scan(c.entered);
        ++expected;
        ASSERT_EQ(linesAtSound.size(), expected);
        // The count taken at this verdict's sound equals the number of verdicts so far, which
        // proves the line was on disk before the sound.
        EXPECT_EQ(linesAtSound.back(), expected);
        const auto all = lines();
        ASSERT_EQ(all.size(), expected);
        const QStringList& r = all.back();
        ASSERT_EQ(r.size(), kColumns);
        EXPECT_EQ(at(r, C::Verdict), c.verdict);
        EXPECT_EQ(at(r, C::Code), c.code);
        EXPECT_EQ(at(r, C::Bib), c.bib);
        EXPECT_EQ(at(r, C::Registration), c.registration);
        EXPECT_EQ(at(r, C::Group), c.group);
        EXPECT_EQ(at(r, C::Members), c.members);
        EXPECT_EQ(at(r, C::Error), QString());
        EXPECT_EQ(at(r, C::Host), QSysInfo::machineHostName());
        EXPECT_EQ(at(r, C::Server), serverListOf(*window)->currentText());
        const QDateTime when = timeOf(at(r, C::Time));
        ASSERT_TRUE(when.isValid()) << at(r, C::Time).toStdString();
        // Compared in whole seconds, since the journal drops milliseconds.
        EXPECT_GE(wholeSeconds(when), wholeSeconds(before));
        EXPECT_LE(when.toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch());
    }
    EXPECT_EQ(serverListOf(*window)->currentText(), QStringLiteral("1 - Principal"));

    // An error: no sound, but its line with the error text.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON tbMaratonas_Inscricoes "
                        "BEGIN SELECT RAISE(ABORT, 'stamp; \"refused\"'); END"));
    // The trigger makes stamping fail with a message holding ';' and quotes; no sound is played,
    // and the line carries the operator's Refused text, not the database's message.
    scan(codes.noBib);
    EXPECT_EQ(linesAtSound.size(), expected);
    const auto all = lines();
    ASSERT_EQ(all.size(), expected + 1);
    EXPECT_EQ(at(all.back(), C::Verdict), QStringLiteral("erro"));
    EXPECT_EQ(at(all.back(), C::Code), codes.noBib);
    EXPECT_EQ(at(all.back(), C::Registration), registrationId(codes.noBib));
    // The remark shown on screen is "Erro: " followed by exactly the text of the error column.
    EXPECT_EQ(QStringLiteral("Erro: ") + at(all.back(), C::Error), remark());
    EXPECT_EQ(at(all.back(), C::Error), OperatorMessages::text(OperatorMessages::Fault::Refused));

    // Nothing of the connection string reaches the file.
    const QByteArray bytes = fileBytes(todaysFile());
    // None of these connection values, the word Password, the sqlite: prefix or the database path
    // may appear anywhere in the file's bytes.
    for (const QString& secret : {settings->value(Settings::DatabasePassword),
                                  settings->value(Settings::DatabaseUser),
                                  QStringLiteral("Password"), QStringLiteral("sqlite:"), dbPath})
        EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString();
}

// ---- a full disk -----------------------------------------------------------

namespace {
// Filled by the handler below for JournalFullDisk; the mutex serializes the handler's appends and
// the test's reads of the list.
QStringList g_journalWarnings;
std::mutex g_warningsMutex;
QtMessageHandler g_previousHandler = nullptr;
// Keeps each message saying the journal cannot be written and passes every message on to the
// handler it replaced, so other output is not lost.
void countJournalWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("journal cannot be written"))) {
        std::lock_guard lock(g_warningsMutex);
        g_journalWarnings << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

class JournalFullDisk : public JournalStation {
protected:
    // Enough registrations for the LargeCode values 0 to 121 that the full-disk test scans.
    int extraRegistrations() const override { return 200; }
    void configure(QSettings& s) override {
        JournalStation::configure(s);
        mountPoint = dir->file(QStringLiteral("small"));
        QDir().mkpath(mountPoint);
        // Mounting needs privileges; when it fails, mounted stays false, the reason is kept and
        // the test skips. At 64k the disk is quickly filled.
        mounted = ::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted)
            mountError = QString::fromLocal8Bit(std::strerror(errno));
        // The journal is pointed at the small disk whether or not the mount worked.
        s.setValue(QStringLiteral("Paths/Journal"), mountPoint + QStringLiteral("/journal"));
    }
    void SetUp() override {
        g_journalWarnings.clear();
        // Installed before the station starts, so warnings from its start-up are counted too.
        g_previousHandler = qInstallMessageHandler(countJournalWarnings);
        JournalStation::SetUp();
    }
    void TearDown() override {
        JournalStation::TearDown(); // closes the journal's file
        // MNT_DETACH unmounts lazily, so a file still held open does not block it.
        if (mounted)
            ::umount2(mountPoint.toLocal8Bit().constData(), MNT_DETACH);
        qInstallMessageHandler(g_previousHandler);
    }
    QString file() const {
        return mountPoint + QStringLiteral("/journal/journal-") +
               QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv");
    }
    // Fills the small disk to the last byte.
    void fill() {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Append));
        const QByteArray block(512, 'x');
        // Alternates one-byte and 512-byte writes, each flushed so that a full disk shows up as a
        // failed write here and not at close; the loop stops at the first write or flush that
        // fails.
        while (filler.write(block.constData(), 1) == 1 && filler.flush()) {
            if (filler.write(block) != block.size() || !filler.flush())
                break;
        }
        filler.close();
        // If the probe file cannot even be created, the disk already counts as full and nothing is
        // asserted.
        QFile probe(mountPoint + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            ASSERT_FALSE(probe.write("y", 1) == 1 && probe.flush()) << "the disk still takes bytes";
        }
    }

    QString mountPoint;
    bool mounted = false;
    QString mountError;
};

TEST_F(JournalFullDisk, ScansGoOnTheTroubleIsToldOnceAndNoHalfLineIsLeft) {
    if (!mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << mountError.toStdString();
    QStringList played;
    soundOut.onRequest = [&](const QString& f) { played << f; };

    // While there is still room, the first scan writes the header and one record.
    scan(LargeCode(0));
    ASSERT_EQ(JournalCsv::read(file())->records.size(), 2u);
    fill();

    // Enough lines to run past the space left in the file's last block.
    const int scans = 120;
    for (int i = 1; i <= scans; ++i) {
        SCOPED_TRACE(LargeCode(i).toStdString());
        scan(LargeCode(i));
        // Each scan must still be accepted, stamped and sounded OK with no remark, though its line
        // may not be written.
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
        EXPECT_EQ(remark(), QString());
        EXPECT_FALSE(registrationStamp(LargeCode(i)).isNull());
        EXPECT_EQ(played.size(), i + 1);
        EXPECT_EQ(played.back(), QStringLiteral("OK.wav"));
    }
    QLabel* line = statusLineOf(*window); // the journal's trouble is told on the status line
    EXPECT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().contains(QStringLiteral("Diário não gravado"))) << line->text().toStdString();
    {
        std::lock_guard lock(g_warningsMutex);
        // One warning for the whole run of failures, not one per lost line.
        EXPECT_EQ(g_journalWarnings.size(), 1) << g_journalWarnings.join(QLatin1Char('\n')).toStdString();
    }

    // Whole lines only, the first ones scanned, in order.
    auto csv = JournalCsv::read(file());
    ASSERT_TRUE(csv.has_value()) << fileBytes(file()).toStdString();
    const size_t written = csv->records.size() - 1;
    EXPECT_LT(written, size_t(scans) + 1) << "the disk never filled";
    // The records on disk are the first ones scanned, record i holding LargeCode(i - 1), each with
    // every column: nothing torn at the end.
    for (size_t i = 1; i < csv->records.size(); ++i) {
        ASSERT_EQ(csv->records[i].size(), kColumns);
        EXPECT_EQ(at(csv->records[i], C::Code), LargeCode(int(i) - 1));
    }

    // Room again: the next verdict is written and the trouble is gone.
    ASSERT_TRUE(QFile::remove(mountPoint + QStringLiteral("/filler")));
    scan(LargeCode(scans + 1));
    csv = JournalCsv::read(file());
    ASSERT_TRUE(csv.has_value());
    ASSERT_EQ(csv->records.size(), written + 2);
    EXPECT_EQ(at(csv->records.back(), C::Code), LargeCode(scans + 1));
    EXPECT_FALSE(line->text().contains(QStringLiteral("Diário"))) << line->text().toStdString();
}

// ---- kill -9 in the middle of a burst ----------------------------------------

namespace {
// The variable carries the path where the child publishes its paths; only when it is set does the
// child test run.
const char kBurstEnv[] = "PICKUP_JOURNAL_BURST_INFO";
// Enough registrations that the burst is still going when the parent kills it after 300 lines.
constexpr int kBurstRegistrations = 4000;
} // namespace

// Run only as the child of the test below: scans without pause until killed.
class JournalBurstChild : public JournalStation {
protected:
    int extraRegistrations() const override { return kBurstRegistrations; }
};

TEST_F(JournalBurstChild, Burst) {
    const QString info = qEnvironmentVariable(kBurstEnv);
    if (info.isEmpty())
        GTEST_SKIP() << "runs only as the child of JournalBurst";
    {
        // Written to a .tmp file and renamed into place, so the parent never reads a half-written
        // list: directory, database and today's journal, one per line.
        QFile f(info + QStringLiteral(".tmp"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((dir->path() + QLatin1Char('\n') + dbPath + QLatin1Char('\n') + todaysFile()).toUtf8());
        f.close();
        ASSERT_TRUE(f.rename(info));
    }
    for (int i = 0; i < kBurstRegistrations; ++i)
        scan(LargeCode(i));
}

TEST(JournalBurst, KilledMidBurstLeavesWholeLinesMatchingTheStamps) {
    TempDir shared;
    const QString info = shared.file(QStringLiteral("child"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kBurstEnv), info);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Reruns this same test binary, filtered to the child test, with the variable set in its
    // environment.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=JournalBurstChild.*")});
    ASSERT_TRUE(child.waitForStarted());

    // Wait for the child's paths, then for a good part of the burst.
    QStringList paths;
    // Polls every 5 ms for up to two minutes: first for the paths file, then until today's journal
    // holds at least 300 newlines, the header's included.
    QDeadlineTimer patience(120000);
    while (!patience.hasExpired() && child.state() == QProcess::Running) {
        if (paths.isEmpty() && QFile::exists(info))
            paths = QString::fromUtf8(fileBytes(info)).split(QLatin1Char('\n'));
        if (paths.size() == 3 && fileBytes(paths[2]).count('\n') >= 300)
            break;
        QThread::msleep(5);
    }
    ASSERT_EQ(paths.size(), 3) << "the child never started its burst";
    ASSERT_EQ(child.state(), QProcess::Running) << "the burst ended before it could be killed";
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    const QString childDir = paths[0], db = paths[1], journal = paths[2];

    const QByteArray bytes = fileBytes(journal);
    const auto csv = JournalCsv::parse(bytes);
    // Even after SIGKILL the file must parse strictly; a half-written last line would fail here.
    ASSERT_TRUE(csv.has_value()) << "not a whole CSV file; it ends with: " << bytes.right(200).toStdString();
    ASSERT_GE(csv->records.size(), 300u);
    EXPECT_EQ(csv->records[0], Journal::header());

    std::map<QString, QString> stamped; // code -> stamp
    {
        // Opened on a connection of its own after the child is dead; only stamped codes matching
        // 'LG%' are collected.
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("burst"));
        d.setDatabaseName(db);
        ASSERT_TRUE(d.open());
        QSqlQuery q(d);
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT pickup_code, pickup_code_checked FROM tbMaratonas_Inscricoes "
                                  "WHERE pickup_code LIKE 'LG%' AND pickup_code_checked IS NOT NULL")));
        while (q.next())
            stamped[q.value(0).toString()] = q.value(1).toString();
    }
    // Called after the block has destroyed the QSqlDatabase and its query, as Qt requires before
    // removing a connection.
    QSqlDatabase::removeDatabase(QStringLiteral("burst"));

    std::set<QString> journalled;
    for (size_t i = 1; i < csv->records.size(); ++i) {
        const QStringList& r = csv->records[i];
        ASSERT_EQ(r.size(), kColumns);
        EXPECT_EQ(at(r, C::Verdict), QStringLiteral("entregue"));
        // Lines follow scan order with no gap: record i holds LargeCode(i - 1).
        EXPECT_EQ(at(r, C::Code), LargeCode(int(i) - 1));
        EXPECT_TRUE(journalled.insert(at(r, C::Code)).second) << "twice: " << at(r, C::Code).toStdString();
        const auto s = stamped.find(at(r, C::Code));
        ASSERT_NE(s, stamped.end()) << "a line without a stamp: " << at(r, C::Code).toStdString();
        // The line is written after the stamp, by the same clock.
        const QDateTime line = timeOf(at(r, C::Time));
        // The first 23 characters of the stamp are read as date, time and milliseconds; whole
        // seconds are compared because the line drops its milliseconds.
        const QDateTime stamp =
            QDateTime::fromString(s->second.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        ASSERT_TRUE(line.isValid() && stamp.isValid()) << s->second.toStdString();
        EXPECT_LE(wholeSeconds(stamp), wholeSeconds(line));
    }
    // At most the verdict the kill interrupted was stamped without its line.
    EXPECT_LE(stamped.size(), journalled.size() + 1);
    // Every line has a stamp, and at most one stamp, the verdict interrupted by the kill, lacks
    // its line, so the stamped count is the journalled count or one more.
    EXPECT_GE(stamped.size(), journalled.size());
    QDir(childDir).removeRecursively();
}
