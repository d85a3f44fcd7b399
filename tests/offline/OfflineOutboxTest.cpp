/*
 * Tests the desk's local outbox of handouts and the conflicts file written beside it. One test
 * reruns this test binary as a child process that appends a handout and is then killed at once;
 * the test reopens the outbox to check that the entry and its numbering survived. The child test
 * runs only when the kChildPath variable names a file. Other tests move entries through Sending,
 * Sent and Conflict and look handouts up by registration or group. The last tests check that the
 * conflicts file keeps formula-like codes as text and opens in columns in each case listed in
 * kSpreadsheets.
 */
#include "offline/OfflineOutbox.h"
#include "common/TestEnv.h"
#include "offline/OfflineClock.h"
#include "offline/SpreadsheetImport.h"
#include "offline/OfflineReplay.h"

#include <QFile>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>

namespace {
// One environment variable both tells the child test to run and carries the outbox path from the
// parent.
const char* const kChildPath = "OFFLINE_OUTBOX_CHILD_PATH";

// The local and server times differ by 250 ms, so the equality checks below would catch one being
// stored in place of the other.
OfflineOutbox::Entry handout(const QString& code, qint64 id) {
    OfflineOutbox::Entry e;
    e.code = code;
    e.targetId = id;
    e.bib = QStringLiteral("1234");
    e.handedLocal = OfflineClock::localCivilNow();
    e.handedServer = e.handedLocal.addMSecs(250);
    e.clockErrorMs = 3;
    e.desk = QStringLiteral("Posto 2");
    return e;
}
} // namespace

// The child: appends one handout, says so, and waits to be killed.
TEST(OfflineOutboxChild, AppendThenWait) {
    // Without the variable this is an ordinary run, and the child test only skips.
    const QString path = QString::fromLocal8Bit(qgetenv(kChildPath));
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of OfflineOutbox.AHandoutSurvivesAKillRightAfterAppend";
    OfflineOutbox outbox(path);
    const OfflineOutbox::Entry e = outbox.append(handout(QStringLiteral("PK-0001"), 1));
    // The child reports seq and token so the parent can compare them with the reopened outbox;
    // fflush matters because stdout is a pipe and the process is killed, not exited.
    std::printf("appended %lld %s\n", static_cast<long long>(e.seq), e.token.toUtf8().constData());
    std::fflush(stdout);
    // The child never returns; it waits here until the parent kills it.
    for (;;)
        QThread::sleep(1);
}

TEST(OfflineOutbox, AHandoutSurvivesAKillRightAfterAppend) {
    // Inside the child this parent test skips, so it never starts a child of its own.
    if (!qgetenv(kChildPath).isEmpty())
        GTEST_SKIP();
    TempDir dir;
    const QString path = dir.file(QStringLiteral("offline-outbox.db"));
    {
        OfflineOutbox outbox(path);
        outbox.append(handout(QStringLiteral("PK-0002"), 2));
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildPath), path);
    child.setProcessEnvironment(env);
    // Reruns this same binary, with the filter selecting only the child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OfflineOutboxChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    QString line;
    // Output is collected until "appended" shows up, or until 30 s pass with nothing new to read.
    while (!line.contains(QLatin1String("appended")) && child.waitForReadyRead(30000))
        line += QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_TRUE(line.contains(QLatin1String("appended"))) << line.toStdString();
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // From "appended" on, the words are the marker, the seq and the token, in that order.
    const QStringList words =
        line.mid(line.indexOf(QLatin1String("appended"))).trimmed().split(QLatin1Char(' '));
    ASSERT_GE(words.size(), 3);

    OfflineOutbox reopened(path);
    const QList<OfflineOutbox::Entry> all = reopened.all();
    // Two entries: PK-0002 from the parent and PK-0001, appended by the child before the kill.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].seq, words[1].toLongLong());
    EXPECT_EQ(all[1].token, words[2]);
    EXPECT_EQ(all[1].code, QStringLiteral("PK-0001"));
    EXPECT_EQ(int(all[1].state), int(OfflineOutbox::State::Pending));
    // Both entries are still Pending, so both count as unsettled.
    EXPECT_EQ(reopened.unsettled().size(), 2);
    // Numbers keep growing after the kill: the order of handouts holds.
    EXPECT_GT(reopened.append(handout(QStringLiteral("PK-0003"), 3)).seq, all[1].seq);
}

// a ends Sending, b Sent and c Conflict; only the Sending entry remains unsettled.
TEST(OfflineOutbox, KeepsHandoutsInOrderThroughTheirStates) {
    TempDir dir;
    OfflineOutbox outbox(dir.file(QStringLiteral("o.db")));
    const auto a = outbox.append(handout(QStringLiteral("A"), 1));
    auto g = handout(QStringLiteral("G"), 1);
    g.group = true;
    const auto b = outbox.append(g);
    const auto c = outbox.append(handout(QStringLiteral("C"), 3));
    outbox.markSending(a.seq);
    outbox.markSent(b.seq);
    const QDateTime other = OfflineClock::localCivilNow();
    outbox.markConflict(c.seq, other);

    const QList<OfflineOutbox::Entry> open = outbox.unsettled();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(outbox.unsettledCount(), 1);
    EXPECT_EQ(open[0].seq, a.seq);
    EXPECT_EQ(int(open[0].state), int(OfflineOutbox::State::Sending));
    EXPECT_EQ(open[0].handedServer, a.handedServer);
    EXPECT_EQ(open[0].handedLocal, a.handedLocal);
    // The other desk's stamp is compared as ISO text with milliseconds.
    EXPECT_EQ(outbox.all()[2].otherStamp.toString(Qt::ISODateWithMs), other.toString(Qt::ISODateWithMs));

    // A registration and a group may share an id: the kind tells them apart,
    // and a group's handout covers its members.
    EXPECT_EQ(outbox.handoutOf(false, 1)->seq, a.seq);
    EXPECT_EQ(outbox.handoutOf(true, 1)->seq, b.seq);
    EXPECT_FALSE(outbox.handoutOf(false, 2));
    // With a third argument of 1, registration 2 (which has no handout of its own) resolves to
    // group 1's handout b.
    EXPECT_EQ(outbox.handoutOf(false, 2, 1)->seq, b.seq);
    EXPECT_FALSE(outbox.handoutOf(true, 3));

    // Codes, bibs and times of runners are for the desk only.
    const QFile::Permissions others = QFile::ReadOther | QFile::WriteOther;
    // Neither read nor write is granted to other users on the outbox file.
    EXPECT_EQ(QFile::permissions(outbox.path()) & others, QFile::Permissions());
}

// A scanned code is whatever a printed QR code holds: the conflicts file
// gives it to a spreadsheet as text, in the journal's dialect.
TEST(OfflineConflictFile, WritesCodesAsTextForASpreadsheet) {
    TempDir dir;
    OfflineConflictFile file(dir.file(QStringLiteral("journal")));
    // A code that looks like a formula with quotes, and a negative bib, are the cases that must
    // come back as text.
    auto e = handout(QStringLiteral("=HYPERLINK(\"http://x\";\"y\")"), 7);
    e.bib = QStringLiteral("-12");
    file.append(e, e.handedServer.addSecs(-30), OfflineConflictFile::kStampedElsewhere);
    file.append(handout(QStringLiteral("PK;2"), 8), QDateTime(), OfflineConflictFile::kRowGone);
    QFile f(file.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    // Splitting on '\n' yields four parts.
    ASSERT_EQ(lines.size(), 4); // header, two lines, and the empty rest after the last CRLF
    EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBF"
                                    "entregue_neste_posto;\"posto\";codigo;dorsal;"));
    const QByteArray handed = e.handedServer.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    // A formula-like code and a negative bib are quoted and prefixed with an apostrophe, with
    // inner quotes doubled; a plain field such as the desk name is written bare.
    EXPECT_TRUE(lines[1].startsWith(handed + ";Posto 2;\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\";\"'-12\";7;;"))
        << lines[1].constData();
    // A code holding the separator is quoted but gets no apostrophe, and an ordinary bib stays
    // unquoted.
    EXPECT_TRUE(lines[2].contains(";Posto 2;\"PK;2\";1234;8;")) << lines[2].constData();
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_EQ(QFile::permissions(file.path()) & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

// The conflicts file as the desk lead double-clicks it: Gnumeric's own import
// splits it into its columns, the codes stay text and the times are dates.
class ConflictsInASpreadsheet : public ::testing::TestWithParam<SpreadsheetCase> {};

TEST_P(ConflictsInASpreadsheet, OpensInColumnsWithItsDefaultImport) {
    TempDir dir;
    OfflineConflictFile file(dir.path());
    auto e = handout(QStringLiteral("=1+2"), 7);
    // copyTime is set 20 s before the handout so the copia_lida column has a time to import.
    e.copyTime = e.handedServer.addSecs(-20);
    file.append(e, e.handedServer.addSecs(30), OfflineConflictFile::kStampedElsewhere);
    file.append(handout(QStringLiteral("PK-2"), 8), QDateTime(), OfflineConflictFile::kCancelled);
    // Each case imports the file with its own importer, using a scratch folder.
    const ImportedSheet sheet = GetParam().open(file.path(), dir.file(QStringLiteral("scratch")));
    ASSERT_TRUE(sheet.why.isEmpty()) << sheet.why.toStdString();
    const QStringList header = OfflineConflictFile::header();
    // col finds a column by header name and gives -1 when the name is absent.
    const auto col = [&header](const char* name) { return int(header.indexOf(QLatin1String(name))); };
    EXPECT_EQ(sheet.columnsOfRow(0), header.size());
    // at(row, column) yields the cell's kind number first and its shown text second; row 0 is the
    // header.
    EXPECT_EQ(sheet.at(0, 0).second, header.at(0));
    EXPECT_EQ(sheet.at(1, col("codigo")).first, 60);
    // shows lets each case say whether its displayed text matches the code written.
    EXPECT_TRUE(GetParam().shows(sheet.at(1, col("codigo")).second, QStringLiteral("=1+2")))
        << sheet.at(1, col("codigo")).second.toStdString();
    EXPECT_EQ(sheet.at(2, col("codigo")).second, QStringLiteral("PK-2"));
    EXPECT_EQ(sheet.at(2, col("motivo")).second, OfflineConflictFile::kCancelled);
    // Time cells are checked only for importers that read date-times.
    if (GetParam().readsDateTimes)
        for (const char* time : {"entregue_neste_posto", "carimbo_servidor", "copia_lida"})
            EXPECT_EQ(sheet.at(1, col(time)).first, 40) << time << ": " << sheet.at(1, col(time)).second.toStdString();
}

// Each spreadsheet case is named after its own name field.
INSTANTIATE_TEST_SUITE_P(Spreadsheets, ConflictsInASpreadsheet, ::testing::ValuesIn(kSpreadsheets),
                         [](const auto& info) { return std::string(info.param.name); });
