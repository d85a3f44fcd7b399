/*
 * Tests for the offline event copy, which is taken from the server into a local SQLite file and
 * then read to decide pickups while the server is away. OfflineEventCopy builds the file through a
 * fixture connection (`cn`), with a full take or a lighter refresh. OfflineCopyReader reads that
 * file by path, so a reader opened earlier sees each newly placed copy. OfflineDecision and
 * OfflineDesk turn a code into a Verdict from the reader plus the desk's OfflineOutbox, and only
 * the desk writes handouts. The fixture's second connection (`other`) changes server rows behind
 * the copy's back, so each test can show what a take or refresh does and does not pick up.
 */
#include "offline/OfflineFixture.h"

#include "offline/OfflineDecision.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineOutbox.h"
#include "db/SqliteFile.h"
#include "pickup/PickupQueries.h"
#include "pickup/StatementHook.h"
#include "values/ValueText.h"

#include <QFile>
#include <chrono>
#include <functional>
#include <optional>

namespace {

// Null becomes the empty string, so a live field that is NULL on the server compares equal to a
// verdict field the copy left empty.
QString shown(const Value& v) {
    return v.isNull() ? QString() : ValueText(v);
}

} // namespace

using CopyTest = OfflineEngineTest;

// Parametrised over both engines: the same take and refresh must behave alike on the embedded
// database and over TDS.
TEST_P(CopyTest, ARefreshShowsWhatChangedOnTheServerSinceTheTake) {
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    // With no copy on disk yet, update has nothing to refresh and so does a full take; the later
    // update at 716 shows the other branch.
    const OfflineEventCopy::Stats taken = copy.update(*cn);
    ASSERT_TRUE(taken.full);
    // Masking with the two "other" bits leaves an empty set only when no account outside the owner
    // and group can read or write the file.
    EXPECT_EQ(QFile::permissions(copy.path()) & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions())
        << "names, birth dates and e-mails readable by every account";
    OfflineCopyReader reader(copy.path());
    // The lookup time is passed to every reader call, so validity is judged at one fixed moment
    // throughout the test.
    const QDateTime now = OfflineClock::localCivilNow();
    ASSERT_TRUE(reader.registration(codes.valid, now));
    EXPECT_FALSE(reader.registration(codes.valid, now)->stampedAt.isValid());
    const auto taken0 = reader.state();
    ASSERT_TRUE(taken0);
    // The copy records the server time read at the take; the stats and the stored state must agree
    // on it.
    EXPECT_EQ(taken0->serverTime, taken.serverTime);
    EXPECT_TRUE(taken0->clock.known());

    // After the take: a stamp, a new registration and a stamped group.
    stampElsewhere(idOf(codes.valid), QStringLiteral("other-desk"));
    // A registration with a fresh id (5,000,000) and its own code, valid for 30 days, so the
    // refresh must find rows that did not exist at the take.
    other->Execute(
        QStringLiteral(
            "INSERT INTO tbMaratonas_Inscricoes (inscricao_id, nome_union, dorsal_no, pickup_code, "
            "validade, prova_id) VALUES (?, ?, ?, ?, ?, ?)"),
        {Value(qint64(5000000)), Value(QStringLiteral("Nova Inscrição")), Value(qint64(77)),
         Value(QStringLiteral("PK-NOVA")), Value(now.addDays(30)), Value(qint64(2))});
    other->Execute(
        QStringLiteral("UPDATE tbMaratonas_Grupos SET pickup_code_checked = GETDATE() WHERE pickup_code = ?"),
        {Value(codes.group)});
    // registrationStamp reads the server's value, which the copy must later show exactly, not a
    // local clock reading.
    const QDateTime stampedAt = registrationStamp(idOf(codes.valid)).when;
    ASSERT_TRUE(stampedAt.isValid());
    // The reader shows the file as it stands, so a server change stays invisible until the copy
    // itself is updated.
    EXPECT_FALSE(reader.registration(codes.valid, now)->stampedAt.isValid()) << "seen before the refresh";

    // A second update soon after the take chooses the refresh, which reads only rows changed since
    // the stored server time.
    const OfflineEventCopy::Stats refreshed = copy.update(*cn);
    EXPECT_FALSE(refreshed.full);
    const auto r = reader.registration(codes.valid, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stampedAt, stampedAt);
    const auto added = reader.registration(QStringLiteral("PK-NOVA"), now);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->bib, QStringLiteral("77"));
    EXPECT_EQ(added->name, QStringLiteral("Nova Inscrição"));
    ASSERT_TRUE(reader.group(codes.group, now));
    EXPECT_TRUE(reader.group(codes.group, now)->stampedAt.isValid());
    // The refresh advances the stored server time to at least the newest stamp it read, so the
    // next refresh starts after it.
    EXPECT_GE(reader.state()->serverTime, stampedAt);

    // Only what changed is read: the clock, the two changed registrations
    // and the groups, against every row at the take.
    EXPECT_EQ(refreshed.statements, 3);
    // One clock row, the two registrations changed after the take (the stamped one and PK-NOVA),
    // and the seven group rows.
    EXPECT_EQ(refreshed.rowsRead, 1 + 2 + 7);
    // The demo has 73 registrations, and the take also reads the clock and groups, so it must read
    // more than 73 rows.
    EXPECT_GT(taken.rowsRead, 73);

    // A cancellation leaves no trace a refresh can see; the next full take has it.
    other->Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET anulado = 1 WHERE pickup_code = ?"),
                   {Value(codes.apostrophe)});
    // Setting anulado changes no stamp, so the refresh has nothing to select and the registration
    // still reads as not cancelled.
    copy.refresh(*cn);
    EXPECT_FALSE(reader.registration(codes.apostrophe, now)->cancelled);
    // Only the full take rereads every row, so it brings the cancellation in.
    copy.take(*cn);
    EXPECT_TRUE(reader.registration(codes.apostrophe, now)->cancelled);
    // The take keeps the stamp the earlier refresh brought in, because the server still has it.
    EXPECT_EQ(reader.registration(codes.valid, now)->stampedAt, stampedAt);
}

// A take that fails half-way (here the groups cannot be read) leaves the
// copy as it was, for a reader already open and for a new one.
TEST_F(OfflineFixture, AFailedTakeLeavesTheCopyAsItWas) {
    // Runs on the fixture's default engine only, unlike the parametrised CopyTest above.
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    copy.take(*cn);
    OfflineCopyReader reader(copy.path());
    const QDateTime now = OfflineClock::localCivilNow();
    ASSERT_TRUE(reader.registration(codes.valid, now));
    const QDateTime age = reader.state()->serverTime;

    other->Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET anulado = 1 WHERE pickup_code = ?"),
                   {Value(codes.valid)});
    // Renaming the groups table makes the take fail after the registrations were read, which is
    // the half-way failure under test.
    other->Execute(QStringLiteral("ALTER TABLE tbMaratonas_Grupos RENAME TO tbMaratonas_Grupos_fora"));
    // The take throws AppError; the file the readers use must not be touched when it does.
    EXPECT_THROW(copy.take(*cn), AppError);
    ASSERT_TRUE(reader.registration(codes.valid, now));
    EXPECT_FALSE(reader.registration(codes.valid, now)->cancelled);
    // The stored server time is unchanged too, so a later refresh still starts from the last good
    // take.
    EXPECT_EQ(reader.state()->serverTime, age);
    // A reader opened after the failure must find the old file in place, not a partial one.
    OfflineCopyReader fresh(copy.path());
    ASSERT_TRUE(fresh.registration(codes.valid, now));
    EXPECT_FALSE(fresh.registration(codes.valid, now)->cancelled);

    other->Execute(QStringLiteral("ALTER TABLE tbMaratonas_Grupos_fora RENAME TO tbMaratonas_Grupos"));
    // With the table back, the take succeeds and replaces the file; the reader opened before it
    // must follow to the new copy.
    copy.take(*cn);
    EXPECT_TRUE(reader.registration(codes.valid, now)->cancelled) << "the reader kept the replaced file";
}

// engineName names each instance after its engine.
INSTANTIATE_TEST_SUITE_P(Engines, CopyTest, ::testing::Values(Engine::Embedded, Engine::Tds), engineName);

// Registration ids with a wide gap (the demo's 1..73 and 1,000,000 on) and
// pages far smaller than the table: every row arrives, in few statements.
class CopyPagesTest : public OfflineFixture {
protected:
    // 500 extra registrations on top of the demo's 73, with ids from 1,000,000 up, as the comment
    // above says.
    int extraRegistrations() const override { return 500; }
};

TEST_F(CopyPagesTest, EveryRegistrationArrivesThroughSmallPages) {
    OfflineEventCopy::Options o;
    o.pageRows = 50;
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder), o);
    const OfflineEventCopy::Stats s = copy.take(*cn);
    // 573 rows in all: 573 / 50 gives 11 full pages and one partial one.
    const qint64 total = 73 + 500;
    // clock, bounds, spread, races, groups, pages of about 50 rows, and the
    // refresh once the new copy is in place.
    EXPECT_GE(s.statements, 5 + int(total / 50) + 3);
    EXPECT_LE(s.statements, 5 + 2 + int(total / 50) + 2 + 3);
    // The file is opened read-only and counted directly, so a duplicated row would show as
    // count(*) greater than count(DISTINCT id).
    Sqlite::Database file(copy.path(), Sqlite::Database::Mode::ReadOnly);
    Sqlite::Statement rows(file, "SELECT count(*), count(DISTINCT id) FROM registrations");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer(0), total);
    EXPECT_EQ(rows.integer(1), total);
    // The last extra registration has id 1,000,000 + 499, and the state records it as the highest
    // id read.
    EXPECT_EQ(copy.state()->maxRegistrationId, 1000000 + 499);
    OfflineCopyReader reader(copy.path());
    const QDateTime now = OfflineClock::localCivilNow();
    // The first, middle and last of the extra codes, so rows at both ends of the high range and
    // across the middle arrive.
    for (int i : {0, 1, 249, 250, 498, 499})
        EXPECT_TRUE(reader.registration(LargeCode(i), now)) << i;
    EXPECT_TRUE(reader.registration(codes.moreValid.last(), now));
}

// A full take of a big event reads for seconds. A stamp another desk makes
// meanwhile, on a row whose page was already read, reaches the copy in use
// at its next refresh between pages, and the new copy once it is in place:
// an outage during or right after the take finds it known.
struct TakeCase {
    // Name used as the instance suffix.
    const char* name;
    // How often the copy in use is refreshed while a full take runs; the two instances use 0
    // (between every page) and one hour (never during the test).
    std::chrono::milliseconds refreshDuringTake;
    // Whether the copy in use shows the stamp at the sixth page.
    bool knownDuringTake;
};

class TakeWhileStampingTest : public CopyPagesTest, public ::testing::WithParamInterface<TakeCase> {
protected:
    // Connections opened from now on are traced.
    void SetUp() override {
        // Installed before the fixture's SetUp so that the connections it opens are traced by the
        // hook below.
        StatementHook::install();
        CopyPagesTest::SetUp();
    }
};

TEST_P(TakeWhileStampingTest, AStampMadeDuringATakeIsNotLost) {
    OfflineEventCopy::Options o;
    o.pageRows = 50;
    o.fullEvery = std::chrono::seconds(0); // every update is a full take
    o.refreshDuringTake = GetParam().refreshDuringTake;
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder), o);
    copy.take(*cn);
    OfflineCopyReader reader(copy.path());
    const QDateTime now = OfflineClock::localCivilNow();
    const qint64 id = idOf(codes.valid);
    // The stamp must land on a row whose page was read before the stamp, otherwise the take would
    // simply read it.
    ASSERT_LT(id, 50) << "the stamped row is read on the first page";
    int pages = 0;
    std::optional<bool> seenDuring;
    {
        // Only page reads of registrations count: the SQL starts with the registration columns and
        // carries an upper id bound.
        StatementHookScope hook([&](sqlite3*, const QString& sql) {
            if (!sql.startsWith(QStringLiteral("SELECT inscricao_id, anulado")) ||
                !sql.contains(QStringLiteral("inscricao_id <=")))
                return;
            ++pages;
            // At page 3 the first page is already read, so only a refresh or the final catch-up
            // can bring this stamp into a copy.
            if (pages == 3)
                stampElsewhere(id, QStringLiteral("other-desk"));
            else if (pages == 6)
                seenDuring = reader.registration(codes.valid, now)->stampedAt.isValid();
        });
        EXPECT_TRUE(copy.update(*cn).full);
    }
    // With about 12 pages there are always more than six, which proves the check at page 6 ran.
    ASSERT_GT(pages, 6);
    ASSERT_TRUE(seenDuring.has_value());
    EXPECT_EQ(*seenDuring, GetParam().knownDuringTake);
    const RowStamp server = registrationStamp(id);
    ASSERT_TRUE(server.when.isValid());
    const auto r = reader.registration(codes.valid, now);
    ASSERT_TRUE(r);
    // Whatever happened during the take, the copy placed at the end must carry the stamp.
    EXPECT_EQ(r->stampedAt, server.when) << "the new copy lacks a stamp made while it was read";
}

// The names come from TakeCase::name, giving
// Refreshes/TakeWhileStampingTest.AStampMadeDuringATakeIsNotLost/BetweenPages and OnlyOnceInPlace.
INSTANTIATE_TEST_SUITE_P(Refreshes, TakeWhileStampingTest,
                         ::testing::Values(TakeCase{"BetweenPages", std::chrono::milliseconds(0), true},
                                           TakeCase{"OnlyOnceInPlace", std::chrono::hours(1), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The provisional verdict of each kind of code, against what the live lookup
// reads on the server for the same code.
struct DecisionCase {
    // Test-name suffix.
    const char* name;
    // Picks the code from the demo's codes, so cases stay valid when the demo data changes.
    std::function<QString(const DemoCodes&)> code;
    Verdict::Kind kind;
    // Whether the verdict must be for a group.
    bool group;
};

class DecisionTest : public OfflineFixture,
                     public ::testing::WithParamInterface<std::tuple<Engine, DecisionCase>> {
protected:
    // The engine comes from the first element of the parameter tuple, so the fixture connects to
    // that engine.
    Engine engine() const override { return std::get<0>(GetParam()); }
};

TEST_P(DecisionTest, GivesTheLiveLookupsVerdictFromTheCopy) {
    const DecisionCase& c = std::get<1>(GetParam());
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    copy.take(*cn);
    OfflineCopyReader reader(copy.path());
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dataFolder));
    const QString code = c.code(codes);
    const OfflineVerdict ov = OfflineDecision::decide(code, reader, outbox, OfflineClock::localCivilNow());
    const Verdict& v = ov.verdict;
    EXPECT_EQ(int(v.kind), int(c.kind));
    EXPECT_EQ(v.group, c.group);
    EXPECT_EQ(v.code, code);
    // decide only reads; handouts are written by OfflineDesk::scan, as the later tests show.
    EXPECT_TRUE(outbox.all().isEmpty()) << "deciding wrote a handout";

    // The live registration query runs first, so a code shared by a registration and a group is
    // checked as the registration.
    auto live = cn->Execute(PickupQueries::Registration, {Value(code)});
    if (!live->EOF_()) {
        ASSERT_FALSE(c.group);
        EXPECT_EQ(v.id, shown(live->Fields(QStringLiteral("inscricao_id"))));
        // A cancelled verdict is compared by id only; the other fields are not checked for it.
        if (c.kind != Verdict::Kind::Cancelled) {
            EXPECT_EQ(v.bib, shown(live->Fields(QStringLiteral("dorsal_no"))));
            EXPECT_EQ(v.name, shown(live->Fields(QStringLiteral("nome_union"))));
            EXPECT_EQ(v.birthDate, shown(live->Fields(QStringLiteral("data_nascimento"))));
            EXPECT_EQ(v.email, shown(live->Fields(QStringLiteral("email"))));
            EXPECT_EQ(v.race, shown(live->Fields(QStringLiteral("prova"))));
            EXPECT_EQ(v.raceType, shown(live->Fields(QStringLiteral("prova_tipo"))));
            EXPECT_EQ(v.groupName, shown(live->Fields(QStringLiteral("grupo"))));
            const Value checked = live->Fields(QStringLiteral("pickup_code_checked"));
            // A NULL stamp on the server must read as an invalid QDateTime, never as a default
            // date.
            EXPECT_EQ(v.stampedAt, checked.isNull() ? QDateTime() : OfflineClock::dateOf(checked));
        }
        return;
    }
    // A group verdict carries the literal bib "GRUPO" and the group's description as its race
    // type.
    auto group = cn->Execute(PickupQueries::Group, {Value(code)});
    if (!group->EOF_()) {
        ASSERT_TRUE(c.group);
        EXPECT_EQ(v.id, shown(group->Fields(QStringLiteral("grupo_id"))));
        EXPECT_EQ(v.bib, QStringLiteral("GRUPO"));
        EXPECT_EQ(v.raceType, shown(group->Fields(QStringLiteral("descrit"))));
        const Value checked = group->Fields(QStringLiteral("pickup_code_checked"));
        EXPECT_EQ(v.stampedAt, checked.isNull() ? QDateTime() : OfflineClock::dateOf(checked));
        return;
    }
    // Neither query found a row, so the only verdict the copy may give is NotFound.
    EXPECT_EQ(int(c.kind), int(Verdict::Kind::NotFound)) << "the server has no valid row for the code";
}

// Each case runs on both engines; GroupExpired and ExpiredGroupMember expect NotFound with group
// false, because neither the group nor its expired member is found.
const DecisionCase kDecisionCases[] = {
    {"Valid", [](const DemoCodes& c) { return c.valid; }, Verdict::Kind::Accepted, false},
    {"NoBib", [](const DemoCodes& c) { return c.noBib; }, Verdict::Kind::Accepted, false},
    {"NoRaceNoGroup", [](const DemoCodes& c) { return c.noRaceNoGroup; }, Verdict::Kind::Accepted, false},
    {"Cancelled", [](const DemoCodes& c) { return c.cancelled; }, Verdict::Kind::Cancelled, false},
    {"CancelledCollected", [](const DemoCodes& c) { return c.cancelledCollected; }, Verdict::Kind::Cancelled,
     false},
    {"CancelledZero", [](const DemoCodes& c) { return c.cancelledZero; }, Verdict::Kind::Accepted, false},
    {"Collected", [](const DemoCodes& c) { return c.collected; }, Verdict::Kind::AlreadyCollected, false},
    {"Expired", [](const DemoCodes& c) { return c.expired; }, Verdict::Kind::NotFound, false},
    {"Apostrophe", [](const DemoCodes& c) { return c.apostrophe; }, Verdict::Kind::Accepted, false},
    {"Group", [](const DemoCodes& c) { return c.group; }, Verdict::Kind::Accepted, true},
    {"GroupCollected", [](const DemoCodes& c) { return c.groupCollected; }, Verdict::Kind::AlreadyCollected,
     true},
    {"GroupExpired", [](const DemoCodes& c) { return c.groupExpired; }, Verdict::Kind::NotFound, false},
    {"GroupEmpty", [](const DemoCodes& c) { return c.groupEmpty; }, Verdict::Kind::Accepted, true},
    {"SharedCodeIsTheRegistration", [](const DemoCodes& c) { return c.sharedCode; }, Verdict::Kind::Accepted,
     false},
    {"Unknown", [](const DemoCodes& c) { return c.unknown; }, Verdict::Kind::NotFound, false},
    {"ExpiredGroupMember", [](const DemoCodes&) { return QStringLiteral("PK-G03"); }, Verdict::Kind::NotFound,
     false},
};

// The names read like Embedded_Valid or Tds_GroupExpired.
INSTANTIATE_TEST_SUITE_P(Codes, DecisionTest,
                         ::testing::Combine(::testing::Values(Engine::Embedded, Engine::Tds),
                                            ::testing::ValuesIn(kDecisionCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Engine::Embedded ? "Embedded_"
                                                                                            : "Tds_") +
                                    std::get<1>(info.param).name;
                         });

// This desk's own provisional handouts count as collected: the code itself,
// and a group's members once the group was handed out.
TEST_F(OfflineFixture, OwnHandoutsAreCollectedAtTheirHandoutTime) {
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    copy.take(*cn);
    OfflineCopyReader reader(copy.path());
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dataFolder));
    OfflineDesk desk(reader, outbox, QStringLiteral("Posto 3"));
    // Ten minutes back, so each handout time differs from the current time and the test can see
    // which one was recorded.
    const QDateTime t0 = OfflineClock::localCivilNow().addSecs(-600);
    const ClockOffset clock = reader.state()->clock;

    const OfflineVerdict first = desk.scan(codes.valid, t0);
    ASSERT_EQ(int(first.verdict.kind), int(Verdict::Kind::Accepted));
    ASSERT_TRUE(first.handout);
    // Desk time is turned into server time with the copy's clock offset, and the outbox keeps the
    // server time.
    EXPECT_EQ(first.handout->handedServer, clock.serverTime(t0));
    EXPECT_EQ(first.handout->desk, QStringLiteral("Posto 3"));
    EXPECT_FALSE(first.verdict.remark.isEmpty());

    // The desk finds the code in its own outbox before the copy, so the second scan is
    // AlreadyCollected and writes nothing.
    const OfflineVerdict again = desk.scan(codes.valid, t0.addSecs(60));
    EXPECT_EQ(int(again.verdict.kind), int(Verdict::Kind::AlreadyCollected));
    EXPECT_EQ(int(again.source), int(OfflineVerdict::Source::OwnHandout));
    EXPECT_EQ(again.verdict.stampedAt, clock.serverTime(t0));
    EXPECT_FALSE(again.handout);

    // The group's uncollected member (PK-G02) before and after the group.
    EXPECT_EQ(int(desk.scan(QStringLiteral("PK-G01"), t0).verdict.kind),
              int(Verdict::Kind::AlreadyCollected));
    // decide is used, not scan, so checking the member before the group writes no handout.
    ASSERT_EQ(int(OfflineDecision::decide(QStringLiteral("PK-G02"), reader, outbox, t0).verdict.kind),
              int(Verdict::Kind::Accepted));
    const OfflineVerdict group = desk.scan(codes.group, t0.addSecs(120));
    ASSERT_EQ(int(group.verdict.kind), int(Verdict::Kind::Accepted));
    ASSERT_TRUE(group.verdict.group);
    const OfflineVerdict member = desk.scan(QStringLiteral("PK-G02"), t0.addSecs(180));
    EXPECT_EQ(int(member.verdict.kind), int(Verdict::Kind::AlreadyCollected));
    // A member counts as collected at the group's handout time (t0 + 120 s), not at its own scan
    // time.
    EXPECT_EQ(member.verdict.stampedAt, clock.serverTime(t0.addSecs(120)));
    EXPECT_EQ(int(desk.scan(codes.group, t0.addSecs(240)).verdict.kind),
              int(Verdict::Kind::AlreadyCollected));

    // Only the two acceptances were written, in order.
    const QList<OfflineOutbox::Entry> all = outbox.all();
    // The repeat scans and the refused member add nothing; only the valid code and the group were
    // written.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].code, codes.valid);
    EXPECT_EQ(all[1].code, codes.group);
    // Sequence numbers grow in writing order, and each handout has its own token.
    EXPECT_LT(all[0].seq, all[1].seq);
    EXPECT_NE(all[0].token, all[1].token);
}

// Without a copy nothing is handed out, and the outbox stays empty.
TEST_F(OfflineFixture, WithoutACopyNothingIsHandedOut) {
    // No take was made, so the default path names no file.
    OfflineCopyReader reader(OfflineEventCopy::defaultPath(dataFolder));
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dataFolder));
    OfflineDesk desk(reader, outbox, QStringLiteral("Posto 1"));
    const OfflineVerdict v = desk.scan(codes.valid);
    EXPECT_EQ(int(v.verdict.kind), int(Verdict::Kind::Error));
    EXPECT_EQ(int(v.source), int(OfflineVerdict::Source::NoCopy));
    EXPECT_EQ(v.verdict.errorText, OfflineDecision::kNoCopyMessage);
    EXPECT_TRUE(outbox.all().isEmpty());
}

// A copy the engine cannot read is set aside (for IT to look at) and taken
// anew at once, whether the keeper's update or a provisional scan meets it
// first; the scan refuses to hand out meanwhile.
TEST_F(OfflineFixture, ADamagedCopyIsSetAsideAndTakenAnewAtOnce) {
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    copy.take(*cn);
    // Overwrites the first 100 bytes in place (ReadWrite does not truncate), which destroys the
    // SQLite header so the engine cannot read the file.
    const auto damage = [&copy] {
        QFile f(copy.path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.write(QByteArray(100, 'x')) == 100);
    };
    const QString aside = copy.path() + QStringLiteral(".ilegivel");

    damage();
    // The update meets the damaged file, moves it to the .ilegivel path and does a full take at
    // once.
    const OfflineEventCopy::Stats stats = copy.update(*cn);
    EXPECT_TRUE(stats.full);
    EXPECT_EQ(stats.setAside, aside);
    EXPECT_TRUE(QFile::exists(aside));
    ASSERT_TRUE(copy.state());

    damage();
    OfflineCopyReader reader(copy.path());
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dataFolder));
    OfflineDesk desk(reader, outbox, QStringLiteral("Posto 7"));
    // The scan meets the damage first; it moves the file aside and refuses with NoCopy.
    const OfflineVerdict v = desk.scan(codes.valid);
    EXPECT_EQ(int(v.source), int(OfflineVerdict::Source::NoCopy));
    EXPECT_FALSE(v.handout);
    EXPECT_EQ(v.copySetAside, aside);
    // The damaged file is gone from the copy's path, so nothing reads it again.
    EXPECT_FALSE(QFile::exists(copy.path()));
    // The next update takes it whole again, and the desk decides from it.
    EXPECT_TRUE(copy.update(*cn).full);
    // The same reader finds the new copy at its path, and the desk accepts again.
    EXPECT_EQ(int(desk.scan(codes.valid).verdict.kind), int(Verdict::Kind::Accepted));
}
