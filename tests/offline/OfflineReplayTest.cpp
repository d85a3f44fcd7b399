/*
 * Tests OfflineReplay, which sends the handouts in a desk's outbox to the server, on both engines.
 * ReplayTest takes a copy of the event through cn and builds a desk that scans codes against that
 * copy into the outbox. Each replay uses a fresh session, as a restarted desk would, while other
 * changes rows as another desk would. The tests check that each handout is stamped once at its own
 * handout time, and that a row stamped, changed or deleted since the copy is left alone and
 * written as one conflicts line. They also cover a replay cut short or crashed midway, a missing
 * token column, and a server clock in another zone.
 */
#include "offline/OfflineFixture.h"

#include "offline/OfflineDecision.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineOutbox.h"
#include "offline/OfflineReplay.h"

#include <QFile>
#include <functional>
#include "pickup/JournalCsv.h"

namespace {

// Within what a DATETIME column keeps.
::testing::AssertionResult sameTime(const QDateTime& stored, const QDateTime& expected) {
    // An invalid time on either side fails the check instead of being measured.
    if (!stored.isValid() || !expected.isValid())
        return ::testing::AssertionFailure() << "invalid time";
    const qint64 d = std::abs(stored.msecsTo(expected));
    // The two times may differ by up to kDateTimePrecisionMs in either direction.
    if (d <= OfflineClock::kDateTimePrecisionMs)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << stored.toString(Qt::ISODateWithMs).toStdString() << " vs "
                                         << expected.toString(Qt::ISODateWithMs).toStdString();
}

// A missing file gives an empty list; a file that exists must parse with its bom flag set. rows[0]
// is always the header record.
QList<QStringList> csvRows(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto csv = JournalCsv::parse(f.readAll());
    EXPECT_TRUE(csv && csv->bom) << path.toStdString();
    if (!csv)
        return {};
    return QList<QStringList>(csv->records.begin(), csv->records.end());
}

// A field of a conflicts line, by its column's name.
QString at(const QStringList& line, const char* column) {
    // An unknown column or a line too short for it yields an empty string, after the EXPECT has
    // recorded the failure.
    const qsizetype i = OfflineConflictFile::header().indexOf(QLatin1String(column));
    EXPECT_GE(i, 0) << column;
    return i >= 0 && i < line.size() ? line[i] : QString();
}

QString timeText(const QDateTime& t) {
    // Whole seconds in this pattern, the same text the conflicts file is compared against.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class ReplayTest : public OfflineEngineTest {
protected:
    // Order matters: the copy must be taken before the reader opens it, and the desk needs both
    // the reader and the outbox.
    void SetUp() override {
        OfflineEngineTest::SetUp();
        // If the fixture failed fatally, for example when the server did not start, nothing here
        // is built.
        if (HasFatalFailure())
            return;
        copy = std::make_unique<OfflineEventCopy>(OfflineEventCopy::defaultPath(dataFolder));
        copy->take(*cn);
        reader = std::make_unique<OfflineCopyReader>(copy->path());
        outbox = std::make_unique<OfflineOutbox>(OfflineOutbox::defaultPath(dataFolder));
        desk = std::make_unique<OfflineDesk>(*reader, *outbox, QStringLiteral("Posto 4"));
        conflicts = std::make_unique<OfflineConflictFile>(dataFolder);
        // t0 is an hour back, so every handOut time lies in the past.
        t0 = OfflineClock::localCivilNow().addSecs(-3600);
    }
    // The desk goes first because it holds references to the reader and the outbox.
    void TearDown() override {
        desk.reset();
        reader.reset();
        outbox.reset();
        OfflineEngineTest::TearDown();
    }

    // Scans at t0 plus the given minutes; if the code is not accepted, the failure is recorded and
    // a default Entry is returned.
    OfflineOutbox::Entry handOut(const QString& code, int minutesAfterT0) {
        const OfflineVerdict v = desk->scan(code, t0.addSecs(60 * minutesAfterT0));
        EXPECT_EQ(int(v.verdict.kind), int(Verdict::Kind::Accepted)) << code.toStdString();
        return v.handout.value_or(OfflineOutbox::Entry{});
    }
    // A fresh session, as after a restart of the desk.
    OfflineReplay::Report replay() {
        // A new connection for each replay, so no session state carries over between runs.
        auto session = connect();
        OfflineReplay r(*session, *outbox, *conflicts);
        return r.run();
    }

    std::unique_ptr<OfflineEventCopy> copy;
    std::unique_ptr<OfflineCopyReader> reader;
    std::unique_ptr<OfflineOutbox> outbox;
    std::unique_ptr<OfflineDesk> desk;
    std::unique_ptr<OfflineConflictFile> conflicts;
    QDateTime t0;
};

TEST_P(ReplayTest, StampsEachHandoutOnceWithItsHandoutTime) {
    // The group code covers three members: PK-G01, PK-G02 and PK-G03.
    const auto a = handOut(codes.valid, 0);
    const auto g = handOut(codes.group, 1);
    const auto b = handOut(codes.moreValid[0], 2);
    // PK-G01 was collected before the handout, PK-G02 is collected at
    // another desk after it, PK-G03 is past its validity.
    stampElsewhere(idOf(QStringLiteral("PK-G02")), QStringLiteral("other-desk"));
    // Read after the other desk's stamp, because the conflicts line must repeat this time.
    const RowStamp member2 = registrationStamp(idOf(QStringLiteral("PK-G02")));

    const OfflineReplay::Report r = replay();
    EXPECT_TRUE(r.finished()) << r.error.toStdString();
    // sent counts a, g and b; the member stamped elsewhere is counted only as a conflict.
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.conflicts, 1) << "PK-G02 was handed out twice";
    EXPECT_EQ(r.settledByToken, 0);

    for (const auto& e : {a, b}) {
        const RowStamp s = registrationStamp(e.targetId);
        EXPECT_TRUE(sameTime(s.when, e.handedServer)) << e.code.toStdString();
        EXPECT_EQ(s.token, e.token);
    }
    const RowStamp group = groupStamp(g.targetId);
    EXPECT_TRUE(sameTime(group.when, g.handedServer));
    EXPECT_EQ(group.token, g.token);
    // Members G01 and G03 take the group's handout time.
    EXPECT_TRUE(sameTime(registrationStamp(idOf(QStringLiteral("PK-G01"))).when, g.handedServer));
    EXPECT_TRUE(sameTime(registrationStamp(idOf(QStringLiteral("PK-G03"))).when, g.handedServer));
    const RowStamp kept = registrationStamp(idOf(QStringLiteral("PK-G02")));
    // G02 keeps the other desk's time and token exactly.
    EXPECT_EQ(kept.when, member2.when);
    EXPECT_EQ(kept.token, QStringLiteral("other-desk"));
    // Every entry ends Sent, the group's included, even though one of its members conflicted.
    for (const auto& e : outbox->all())
        EXPECT_EQ(int(e.state), int(OfflineOutbox::State::Sent)) << e.code.toStdString();

    // A second replay has nothing left to send.
    const OfflineReplay::Report again = replay();
    EXPECT_TRUE(again.finished());
    EXPECT_EQ(again.sent, 0);
    // statements is 0: the second run sends nothing to the server at all.
    EXPECT_EQ(again.statements, 0);
    EXPECT_TRUE(sameTime(registrationStamp(a.targetId).when, a.handedServer));

    // One line, for the member; none for PK-G01, collected before the group.
    const QList<QStringList> rows = csvRows(conflicts->path());
    // The header plus one line.
    ASSERT_EQ(rows.size(), 2);
    const QStringList& line = rows[1];
    ASSERT_EQ(line.size(), OfflineConflictFile::header().size());
    EXPECT_EQ(at(line, "codigo"), QStringLiteral("PK-G02"));
    EXPECT_EQ(at(line, "dorsal"), QStringLiteral("3011"));
    EXPECT_EQ(at(line, "inscricao"), QString::number(idOf(QStringLiteral("PK-G02"))));
    EXPECT_EQ(at(line, "entregue_neste_posto"), timeText(g.handedServer));
    EXPECT_EQ(at(line, "carimbo_servidor"), timeText(member2.when));
    // The reason names the group code through which the member was handed out.
    EXPECT_TRUE(at(line, "motivo").contains(codes.group));
}

TEST_P(ReplayTest, AHandoutAnotherDeskStampedMeanwhileIsOneConflict) {
    const auto a = handOut(codes.valid, 0);
    const auto b = handOut(codes.moreValid[1], 1);
    stampElsewhere(a.targetId, QStringLiteral("other-desk"));
    const RowStamp theirs = registrationStamp(a.targetId);
    ASSERT_TRUE(theirs.when.isValid());

    const OfflineReplay::Report r = replay();
    EXPECT_TRUE(r.finished()) << r.error.toStdString();
    EXPECT_EQ(r.conflicts, 1);
    EXPECT_EQ(r.sent, 1);
    const RowStamp after = registrationStamp(a.targetId);
    // The other desk's time is kept exactly, not overwritten by a's handout time.
    EXPECT_EQ(after.when, theirs.when);
    EXPECT_EQ(after.token, QStringLiteral("other-desk"));
    EXPECT_TRUE(sameTime(registrationStamp(b.targetId).when, b.handedServer));
    // a, the first entry, settles as Conflict while b is written normally.
    EXPECT_EQ(int(outbox->all()[0].state), int(OfflineOutbox::State::Conflict));

    QList<QStringList> rows = csvRows(conflicts->path());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], OfflineConflictFile::header());
    const QStringList& line = rows[1];
    ASSERT_EQ(line.size(), OfflineConflictFile::header().size());
    EXPECT_EQ(at(line, "codigo"), codes.valid);
    EXPECT_EQ(at(line, "dorsal"), a.bib);
    EXPECT_EQ(at(line, "inscricao"), QString::number(a.targetId));
    EXPECT_EQ(at(line, "posto"), QStringLiteral("Posto 4"));
    EXPECT_EQ(at(line, "entregue_neste_posto"), timeText(a.handedServer));
    EXPECT_EQ(at(line, "carimbo_servidor"), timeText(theirs.when));
    EXPECT_EQ(at(line, "motivo"), OfflineConflictFile::kStampedElsewhere);

    // Settled: a later replay neither writes nor reports it again.
    const OfflineReplay::Report again = replay();
    EXPECT_EQ(again.conflicts, 0);
    EXPECT_EQ(csvRows(conflicts->path()).size(), 2);
    EXPECT_EQ(registrationStamp(a.targetId).token, QStringLiteral("other-desk"));
}

// The replay died after marking entries Sending: one whose stamp had landed,
// one whose stamp never left, one another desk stamped in between; a fourth
// was still Pending. The next replay settles each by the row's token.
TEST_P(ReplayTest, ACrashBetweenSendingAndSentIsSettledByTheToken) {
    const auto landed = handOut(codes.valid, 0);
    const auto neverSent = handOut(codes.moreValid[2], 1);
    const auto beaten = handOut(codes.moreValid[3], 2);
    const auto pending = handOut(codes.moreValid[4], 3);
    // Three entries are left Sending, as if a replay had died after marking them.
    for (const auto& e : {landed, neverSent, beaten})
        outbox->markSending(e.seq);
    // The landed stamp is written with the entry's own time and token, just as a replay would have
    // written it.
    other->Execute(
        QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ?, pickup_token = ? WHERE "
                       "inscricao_id = ? AND pickup_code_checked IS NULL"),
        {Value(landed.handedServer), Value(landed.token), Value(landed.targetId)});
    stampElsewhere(beaten.targetId, QStringLiteral("other-desk"));
    const RowStamp landedBefore = registrationStamp(landed.targetId);
    const RowStamp beatenBefore = registrationStamp(beaten.targetId);

    const OfflineReplay::Report r = replay();
    EXPECT_TRUE(r.finished()) << r.error.toStdString();
    // Of the four handouts, landed is known by its token, beaten is a conflict, and landed,
    // neverSent and pending make the three sent.
    EXPECT_EQ(r.settledByToken, 1);
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.conflicts, 1);
    // The landed row is not written a second time.
    EXPECT_EQ(registrationStamp(landed.targetId).when, landedBefore.when);
    EXPECT_EQ(registrationStamp(landed.targetId).token, landed.token);
    EXPECT_EQ(registrationStamp(beaten.targetId).when, beatenBefore.when);
    EXPECT_EQ(registrationStamp(beaten.targetId).token, QStringLiteral("other-desk"));
    for (const auto& e : {neverSent, pending}) {
        const RowStamp s = registrationStamp(e.targetId);
        EXPECT_TRUE(sameTime(s.when, e.handedServer)) << e.code.toStdString();
        EXPECT_EQ(s.token, e.token);
    }
    const QList<OfflineOutbox::Entry> all = outbox->all();
    ASSERT_EQ(all.size(), 4);
    // Entries stay in seq order: landed, neverSent, beaten, pending.
    EXPECT_EQ(int(all[0].state), int(OfflineOutbox::State::Sent));
    EXPECT_EQ(int(all[1].state), int(OfflineOutbox::State::Sent));
    EXPECT_EQ(int(all[2].state), int(OfflineOutbox::State::Conflict));
    EXPECT_EQ(int(all[3].state), int(OfflineOutbox::State::Sent));
    const QList<QStringList> rows = csvRows(conflicts->path());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(at(rows[1], "codigo"), beaten.code);
}

// A server that stops answering mid-replay leaves the rest for the next run,
// which finishes it without stamping anything twice.
TEST_P(ReplayTest, AReplayCutShortIsTakenUpByTheNextOne) {
    const auto a = handOut(codes.valid, 0);
    const auto b = handOut(codes.moreValid[5], 1);
    auto session = connect();
    // Closing the session first makes every statement fail, so nothing is written and both entries
    // remain.
    session->Close();
    OfflineReplay cut(*session, *outbox, *conflicts);
    const OfflineReplay::Report r = cut.run();
    EXPECT_FALSE(r.finished());
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(r.remaining, 2);
    EXPECT_FALSE(registrationStamp(a.targetId).when.isValid());

    // The next run with a working session sends both entries at their own handout times.
    const OfflineReplay::Report next = replay();
    EXPECT_TRUE(next.finished()) << next.error.toStdString();
    EXPECT_EQ(next.sent, 2);
    EXPECT_TRUE(sameTime(registrationStamp(a.targetId).when, a.handedServer));
    EXPECT_TRUE(sameTime(registrationStamp(b.targetId).when, b.handedServer));
}

// The server changed after the desk's copy was read: the replay defers to
// the server's present, as a live scan would now. Nothing is written; each
// handout is one conflict line with its reason.
TEST_P(ReplayTest, AHandoutTheServerNoLongerAcceptsIsNotWritten) {
    // Each case names itself, gives its expected reason, and changes the server row after the
    // handout.
    struct Case {
        const char* what;
        QString reason;
        std::function<void(const OfflineOutbox::Entry&)> change;
    };
    const auto exec = [this](const char* sql, const QList<Value>& values) {
        other->Execute(QString::fromLatin1(sql), values);
    };
    // The four registration cases come first and the two group cases last; code selection below
    // depends on that order.
    const Case cases[] = {
        {"cancelled", OfflineConflictFile::kCancelled,
         [&](const OfflineOutbox::Entry& e) {
             exec("UPDATE tbMaratonas_Inscricoes SET anulado = 1 WHERE inscricao_id = ?", {Value(e.targetId)});
         }},
        {"re-coded", OfflineConflictFile::kRecoded,
         [&](const OfflineOutbox::Entry& e) {
             exec("UPDATE tbMaratonas_Inscricoes SET pickup_code = ? WHERE inscricao_id = ?",
                  {Value(QStringLiteral("NOVO-") + e.code), Value(e.targetId)});
         }},
        {"expired", OfflineConflictFile::kExpired,
         [&](const OfflineOutbox::Entry& e) {
             // Validity ends a minute before the handout, so the handout falls outside it.
             exec("UPDATE tbMaratonas_Inscricoes SET validade = ? WHERE inscricao_id = ?",
                  {Value(e.handedServer.addSecs(-60)), Value(e.targetId)});
         }},
        {"deleted", OfflineConflictFile::kRowGone,
         [&](const OfflineOutbox::Entry& e) {
             exec("DELETE FROM tbMaratonas_Inscricoes WHERE inscricao_id = ?", {Value(e.targetId)});
         }},
        {"group re-coded", OfflineConflictFile::kRecoded,
         [&](const OfflineOutbox::Entry& e) {
             exec("UPDATE tbMaratonas_Grupos SET pickup_code = ? WHERE grupo_id = ?",
                  {Value(QStringLiteral("NOVO-G")), Value(e.targetId)});
         }},
        {"group expired", OfflineConflictFile::kExpired,
         [&](const OfflineOutbox::Entry& e) {
             exec("UPDATE tbMaratonas_Grupos SET validade = ? WHERE grupo_id = ?",
                  {Value(e.handedServer.addSecs(-60)), Value(e.targetId)});
         }},
    };
    QList<OfflineOutbox::Entry> handed;
    // Group cases use codes.group at i == 4 and codes.groupApostrophe at i == 5; the rest use
    // moreValid[10 + i]. For example, i = 3 scans moreValid[13] at minute 3.
    for (int i = 0; i < int(std::size(cases)); ++i)
        handed << handOut(QLatin1String(cases[i].what).startsWith(QLatin1String("group")) ? (i == 4 ? codes.group
                                                                                           : codes.groupApostrophe)
                                                                                : codes.moreValid[10 + i],
                          i);
    // One untouched handout after them is still written.
    const auto fine = handOut(codes.moreValid[20], 10);
    // The server changes happen only after every handout, so the desk's copy knows nothing of
    // them.
    for (int i = 0; i < int(std::size(cases)); ++i)
        cases[i].change(handed[i]);

    const OfflineReplay::Report r = replay();
    EXPECT_TRUE(r.finished()) << r.error.toStdString();
    // One sent (fine) and one gone (deleted); the other five cases are conflicts, 6 - 1 = 5.
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.gone, 1);
    EXPECT_EQ(r.conflicts, int(std::size(cases)) - 1);
    EXPECT_TRUE(sameTime(registrationStamp(fine.targetId).when, fine.handedServer));

    const QList<QStringList> rows = csvRows(conflicts->path());
    // Even the deleted row gets a line: six case lines plus the header make 7.
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)) + 1);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].what);
        const OfflineOutbox::Entry& e = handed[i];
        // For the deleted row the stamp reader finds nothing, so when is invalid and the check
        // still holds.
        const RowStamp now = e.group ? groupStamp(e.targetId) : registrationStamp(e.targetId);
        EXPECT_FALSE(now.when.isValid()) << "written over the server's present";
        EXPECT_EQ(at(rows[i + 1], "codigo"), e.code);
        EXPECT_EQ(at(rows[i + 1], "motivo"), cases[i].reason);
        EXPECT_EQ(at(rows[i + 1], "entregue_neste_posto"), timeText(e.handedServer));
        EXPECT_EQ(at(rows[i + 1], "copia_lida"), timeText(e.copyTime));
        // outcomes follow handout order, so index i is case i.
        ASSERT_LT(i, r.outcomes.size());
        EXPECT_FALSE(r.outcomes[i].confirmed);
        EXPECT_EQ(r.outcomes[i].reason, cases[i].reason);
    }
    // The group's members were not stamped either.
    EXPECT_FALSE(registrationStamp(idOf(QStringLiteral("PK-G02"))).when.isValid());
}

// Desk B hands out a group member on its own code, then desk A the whole
// group, both cut off since their copies were read. Whichever replays first,
// the member is stamped once and the other handout is a conflict line.
TEST_P(ReplayTest, AGroupNeverOverwritesAMemberAnotherDeskHandedOutMeanwhile) {
    // A separate desk with its own copy, reader, outbox and conflicts file in its own folder. The
    // copy is taken in the constructor body, after every member exists, and desk is destroyed
    // first because it is declared last.
    struct Desk {
        Desk(const QString& folder, Connection& cn, const QString& name)
            : copy(OfflineEventCopy::defaultPath(folder)), outbox(OfflineOutbox::defaultPath(folder)),
              conflicts(folder) {
            copy.take(cn);
            reader = std::make_unique<OfflineCopyReader>(copy.path());
            desk = std::make_unique<OfflineDesk>(*reader, outbox, name);
        }
        OfflineEventCopy copy;
        std::unique_ptr<OfflineCopyReader> reader;
        OfflineOutbox outbox;
        OfflineConflictFile conflicts;
        std::unique_ptr<OfflineDesk> desk;
    };
    const QString member = QStringLiteral("PK-G02");
    // The second round rebuilds the whole fixture, so it starts from a fresh, unstamped database.
    for (const bool memberFirst : {true, false}) {
        SCOPED_TRACE(memberFirst ? "the member's desk replays first" : "the group's desk replays first");
        if (!memberFirst) {
            TearDown();
            SetUp();
        }
        const QString root = dir->file(QStringLiteral("two"));
        // Both copies are taken before either scan, so neither desk knows of the other's handout.
        Desk a(root + QStringLiteral("/a"), *cn, QStringLiteral("Posto A"));
        Desk b(root + QStringLiteral("/b"), *cn, QStringLiteral("Posto B"));
        // Both cut off after their copies were read: B first, then A.
        const QDateTime now = OfflineClock::localCivilNow();
        // B hands out the member at +20 s and A the group at +40 s.
        const OfflineVerdict byB = b.desk->scan(member, now.addSecs(20));
        const OfflineVerdict byA = a.desk->scan(codes.group, now.addSecs(40));
        ASSERT_TRUE(byB.handout && byA.handout);
        const qint64 memberId = idOf(member);

        // Both replays share one session, one after the other.
        auto session = connect();
        OfflineReplay::Report first =
            memberFirst ? OfflineReplay(*session, b.outbox, b.conflicts).run()
                        : OfflineReplay(*session, a.outbox, a.conflicts).run();
        OfflineReplay::Report second =
            memberFirst ? OfflineReplay(*session, a.outbox, a.conflicts).run()
                        : OfflineReplay(*session, b.outbox, b.conflicts).run();
        EXPECT_TRUE(first.finished() && second.finished());

        const RowStamp kept = registrationStamp(memberId);
        // Whichever desk replays first wins: B's member time in the first round, A's group time in
        // the second.
        const OfflineOutbox::Entry& winner = memberFirst ? *byB.handout : *byA.handout;
        EXPECT_TRUE(sameTime(kept.when, winner.handedServer));
        // The token is checked only when the member's own handout won.
        if (memberFirst) {
            EXPECT_EQ(kept.token, byB.handout->token);
        }
        // The group itself is stamped either way.
        EXPECT_TRUE(sameTime(groupStamp(byA.handout->targetId).when, byA.handout->handedServer));

        const QList<QStringList> aRows = csvRows(a.conflicts.path());
        const QList<QStringList> bRows = csvRows(b.conflicts.path());
        // The line belongs to the desk that replays second.
        const QList<QStringList>& reported = memberFirst ? aRows : bRows;
        ASSERT_EQ(reported.size(), 2) << "one line for the bib handed out twice";
        EXPECT_EQ(at(reported[1], "codigo"), member);
        EXPECT_EQ(at(reported[1], "carimbo_servidor"), timeText(kept.when));
        // The posto field names the desk whose handout lost.
        EXPECT_EQ(at(reported[1], "posto"), memberFirst ? QStringLiteral("Posto A") : QStringLiteral("Posto B"));
        // The winning desk's file yields no rows.
        EXPECT_TRUE((memberFirst ? bRows : aRows).isEmpty());
    }
}

// A runner this desk served live, then every server down: the rescan at the
// same desk is refused as handed out "neste posto", before any refresh of
// the copy; and a conflict that meets this desk's own live stamp says so.
TEST_P(ReplayTest, ThisDesksLiveStampIsKnownAtOnceAndToldByItsToken) {
    const qint64 id = idOf(codes.moreValid[30]);
    const QString token = QStringLiteral("live-token-of-this-desk");
    // Stamped through other with this desk's token, as the committed live stamp.
    stampElsewhere(id, token); // the live stamp, committed on the server
    Verdict live;
    live.kind = Verdict::Kind::Accepted;
    live.code = codes.moreValid[30];
    live.id = QString::number(id);
    live.stampToken = token;
    // noteLive records the accepted live verdict, so a rescan is refused from it without waiting
    // for a new copy, and no handout entry is made.
    desk->noteLive(live);
    const OfflineVerdict again = desk->scan(codes.moreValid[30]);
    EXPECT_EQ(int(again.verdict.kind), int(Verdict::Kind::AlreadyCollected));
    EXPECT_EQ(int(again.source), int(OfflineVerdict::Source::OwnHandout));
    EXPECT_EQ(again.verdict.remark, OfflineDecision::kOwnHandoutRemark);
    EXPECT_FALSE(again.handout);

    // A live group stamp: its members are this desk's too.
    Verdict group;
    group.kind = Verdict::Kind::Accepted;
    group.group = true;
    group.code = codes.group;
    // The group id comes from the desk's copy, looked up with a time one day back.
    group.id = QString::number(reader->group(codes.group, OfflineClock::localCivilNow().addDays(-1))->id);
    desk->noteLive(group);
    // After the group's live stamp, a member scanned on its own code is refused as this desk's
    // too.
    EXPECT_EQ(desk->scan(QStringLiteral("PK-G02")).verdict.remark, OfflineDecision::kOwnHandoutRemark);

    // An outbox from before the live stamp was kept (a provisional handout of
    // the same runner): its replay names this desk's own stamp.
    OfflineOutbox::Entry e = handOut(codes.moreValid[31], 0);
    // Unlike stampElsewhere this UPDATE has no IS NULL guard, and it puts the live token on the
    // row.
    other->Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(), "
                                  "pickup_token = ? WHERE inscricao_id = ?"),
                   {Value(token), Value(e.targetId)});
    const OfflineReplay::Report r = replay();
    EXPECT_EQ(r.conflicts, 1);
    const QList<QStringList> rows = csvRows(conflicts->path());
    ASSERT_EQ(rows.size(), 2);
    // The row's token is this desk's live token, so the reason is kStampedHere, not
    // kStampedElsewhere.
    EXPECT_EQ(at(rows[1], "motivo"), OfflineConflictFile::kStampedHere);
}

// Every ReplayTest runs once per engine, with engineName suffixes.
INSTANTIATE_TEST_SUITE_P(Engines, ReplayTest, ::testing::Values(Engine::Embedded, Engine::Tds), engineName);

// A database without the token column: a handout left Sending is told by
// its exact time.
TEST_F(OfflineFixture, WithoutTokensALandedStampIsToldByItsTime) {
    // Plain OfflineFixture, so this test runs on the embedded engine only.
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    copy.take(*cn);
    OfflineCopyReader reader(copy.path());
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dataFolder));
    OfflineDesk desk(reader, outbox, QStringLiteral("Posto 5"));
    const QDateTime t0 = OfflineClock::localCivilNow().addSecs(-900);
    // Three handouts, 5 s apart; value() requires each scan to produce a handout.
    const auto landed = desk.scan(codes.valid, t0).handout.value();
    const auto beaten = desk.scan(codes.moreValid[0], t0.addSecs(5)).handout.value();
    const auto fresh = desk.scan(codes.moreValid[1], t0.addSecs(10)).handout.value();
    // cn is closed before the schema change; only other and a new session are used afterwards.
    cn.reset();
    other->Execute(QStringLiteral("ALTER TABLE tbMaratonas_Inscricoes DROP COLUMN pickup_token"));
    other->Execute(QStringLiteral("ALTER TABLE tbMaratonas_Grupos DROP COLUMN pickup_token"));
    outbox.markSending(landed.seq);
    outbox.markSending(beaten.seq);
    // landed gets exactly its handout time; beaten gets the server's present time. Without tokens,
    // the time alone tells them apart.
    other->Execute(
        QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ? WHERE inscricao_id = ?"),
        {Value(landed.handedServer), Value(landed.targetId)});
    other->Execute(
        QStringLiteral(
            "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE inscricao_id = ?"),
        {Value(beaten.targetId)});

    OfflineConflictFile conflicts(dataFolder);
    auto session = connect();
    const OfflineReplay::Report r = OfflineReplay(*session, outbox, conflicts).run();
    EXPECT_TRUE(r.finished()) << r.error.toStdString();
    // landed is settled, beaten conflicts, and landed plus fresh make the two sent.
    EXPECT_EQ(r.settledByToken, 1);
    EXPECT_EQ(r.conflicts, 1);
    EXPECT_EQ(r.sent, 2);
    // Read directly, because registrationStamp selects pickup_token, which no longer exists.
    auto rs = other->Execute(
        QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE inscricao_id = ?"),
        {Value(fresh.targetId)});
    EXPECT_TRUE(sameTime(OfflineClock::dateOf(rs->Fields(QStringLiteral("pickup_code_checked"))),
                         fresh.handedServer));
}

// A server whose clock reads two hours ahead of UTC: the copy measures the
// offset, and a handout is stamped at its own moment on the server's clock.
class SkewedServerTest : public OfflineFixture {
protected:
    Engine engine() const override { return Engine::Tds; }
    // A POSIX zone two hours ahead of UTC, applied only while the server starts.
    QByteArray serverTimeZone() const override { return "XYZ-2"; }
};

TEST_F(SkewedServerTest, AHandoutIsStampedAtItsMomentOnTheServersClock) {
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    copy.take(*cn);
    OfflineCopyReader reader(copy.path());
    const ClockOffset clock = reader.state()->clock;
    // The expected offset is the server's +2 h minus the desk's own UTC offset. A desk at UTC+1
    // gives 7,200,000 - 3,600,000 = 3,600,000 ms.
    const qint64 expected = 2 * 3600 * 1000 - qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
    EXPECT_NEAR(double(clock.offsetMs), double(expected), 2000.0);
    // The measured error is never below what a DATETIME column keeps.
    EXPECT_GE(clock.errorMs, OfflineClock::kDateTimePrecisionMs);

    OfflineOutbox outbox(OfflineOutbox::defaultPath(dataFolder));
    OfflineDesk desk(reader, outbox, QStringLiteral("Posto 6"));
    const QDateTime handedAt = OfflineClock::localCivilNow().addSecs(-600);
    const OfflineVerdict v = desk.scan(codes.valid, handedAt);
    ASSERT_TRUE(v.handout);
    // The server time is the local handout time shifted by exactly the measured offset.
    EXPECT_EQ(v.handout->handedServer, handedAt.addMSecs(clock.offsetMs));

    OfflineConflictFile conflicts(dataFolder);
    // Here the replay runs on cn itself, not on a fresh session.
    const OfflineReplay::Report r = OfflineReplay(*cn, outbox, conflicts).run();
    EXPECT_TRUE(r.finished()) << r.error.toStdString();
    // The stored stamp matches the handout moment on the server's clock, not on the desk's.
    EXPECT_TRUE(sameTime(registrationStamp(v.handout->targetId).when, handedAt.addMSecs(clock.offsetMs)));
}
